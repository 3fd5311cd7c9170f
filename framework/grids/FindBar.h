#pragma once
// The grid's find bar: the next record whose text contains the words, found in the database.
//
// A strip over the bottom of the grid's view (its parent): the text, "Any column" (else the current
// column only), "Show only matching records" (a filter, updated as the text changes, that stays when
// the bar closes), a line for what the last find said, and a close button. Enter finds forward,
// Shift+Enter backward, F3 and Shift+F3 the same; Escape closes and gives the focus back. The first
// find after opening, or after the text or the check box changed, may stop on the current record;
// later ones start past it. Errors (a post that fails when the find leaves an edit) go to the
// application's handler.
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QToolButton;
class TDBGrid;

class TFindBar : public QWidget
{
public:
    TFindBar(TDBGrid *grid, QWidget *parent);
    // Shows the bar with its text selected and focused (Ctrl+F).
    void Open();
    // The next (forward) or previous match of the bar's text (Enter, F3, Shift+F3); opens the bar
    // when there is no text yet.
    void FindAgain(bool forward);
    // Hides the bar; the widget that had the focus before it opened (or the grid) gets it back.
    void Close();

    // What the last find said: empty after one that simply moved.
    QString Message() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;  // Tab stays in the bar rather than moving the grid's cell
    void paintEvent(QPaintEvent *event) override;

private:
    bool key(QKeyEvent *event);  // the bar's own keys; whether it was one
    void find(bool forward);
    void showMatchingColumn(const QString &text);
    void filter();  // the grid shows only the matching records, or all once the box is off
    void place();
    void say(const QString &message);

    TDBGrid *grid_;
    QLineEdit *edit_;
    QCheckBox *anyColumn_;
    QCheckBox *onlyMatching_;
    QLabel *message_;
    QToolButton *close_;
    QPointer<QWidget> returnFocus_;
    bool fresh_ = true;  // the next find may stop on the current record
};
