/*
 * Puts a record conflict to the user as a modal box and turns the button clicked into a
 * TConflictAction. The two flags of the conflict, deleting and deleted, choose both the message
 * and the button texts, so a new kind of conflict needs a case in each function.
 */
#include "ConflictBox.h"

#include <QMessageBox>
#include <QPushButton>

QStringList ConflictChoices(const TRecordConflict &conflict)
{
    // Asked before deleted, so a delete keeps its own three answers even when the record is
    // already gone.
    if (conflict.deleting)
        return {QStringLiteral("&Delete it anyway"), QStringLiteral("&Keep it"), QStringLiteral("&Cancel")};
    if (conflict.deleted)
        return {QStringLiteral("&Insert it again"), QStringLiteral("&Drop my edit"), QStringLiteral("&Go on editing")};
    return {QStringLiteral("&Keep mine"), QStringLiteral("&Take theirs"), QStringLiteral("&Go on editing")};
}

TConflictAction AskRecordConflict(QWidget *parent, const TRecordConflict &conflict)
{
    QString text;
    if (conflict.deleted) text = QStringLiteral("The record was deleted by another user.");
    else if (conflict.deleting) text = QStringLiteral("The record was changed by another user since you saw it.");
    else text = QStringLiteral("The record was changed by another user while you were editing it.");
    QStringList details;
    for (const TFieldConflict &f : conflict.fields) {
        // The three-argument arg fills all markers in one pass, so a "%1" inside a stored value
        // stays plain text.
        QString line = QStringLiteral("%1: was \"%2\", now \"%3\"").arg(f.field, f.original, f.theirs);
        if (!conflict.deleting) line += QStringLiteral(", yours \"%1\"").arg(f.mine);
        details << line;
    }

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Record changed by another user"), text, QMessageBox::NoButton,
                    parent);
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty()) box.setInformativeText(details.join(QLatin1Char('\n')));
    const QStringList choices = ConflictChoices(conflict);
    // The position in choices decides the action returned below, whatever the button says.
    QPushButton *mine = box.addButton(choices[0], QMessageBox::AcceptRole);
    QPushButton *theirs = box.addButton(choices[1], QMessageBox::DestructiveRole);
    QPushButton *keepEditing = box.addButton(choices[2], QMessageBox::RejectRole);
    box.setDefaultButton(keepEditing);  // nothing is lost by a hasty Enter
    box.setEscapeButton(keepEditing);
    box.exec();
    if (box.clickedButton() == mine) return caKeepMine;
    if (box.clickedButton() == theirs) return caTakeTheirs;
    return caKeepEditing;
}
