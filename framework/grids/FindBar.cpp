#include "FindBar.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

#include "DBGrid.h"
#include "Forms.h"

namespace {
// Whether a field's value, as stored or as the grid shows it, holds text, ignoring case.
bool holds(const TField *field, const QString &text)
{
    if (field->DataType() == ftGraphic || field->DataType() == ftBlob || field->IsNull()) return false;
    return field->Value().toString().contains(text, Qt::CaseInsensitive) ||
           field->AsString().contains(text, Qt::CaseInsensitive);
}
}

TFindBar::TFindBar(TDBGrid *grid, QWidget *parent) : QWidget(parent), grid_(grid)
{
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    setAttribute(Qt::WA_NoMousePropagation);  // a click on the bar is not a click on the rows under it

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("findText"));
    edit_->setPlaceholderText(QStringLiteral("Find"));
    edit_->setAccessibleName(QStringLiteral("Find"));
    edit_->setMinimumWidth(edit_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 24);
    edit_->installEventFilter(this);
    anyColumn_ = new QCheckBox(QStringLiteral("Any column"), this);
    anyColumn_->setObjectName(QStringLiteral("findAnyColumn"));
    onlyMatching_ = new QCheckBox(QStringLiteral("Show only matching records"), this);
    onlyMatching_->setObjectName(QStringLiteral("findOnlyMatching"));
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("findMessage"));
    message_->setTextFormat(Qt::PlainText);  // the message quotes what the user typed
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("findClose"));
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);
    close_->setAccessibleName(QStringLiteral("Close"));
    close_->setToolTip(QStringLiteral("Close (Esc)"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 4, 4);
    layout->addWidget(edit_);
    layout->addWidget(anyColumn_);
    layout->addWidget(onlyMatching_);
    layout->addWidget(message_, 1);
    layout->addWidget(close_);

    // Another text or another set of columns: the next find looks at the current record again.
    QObject::connect(edit_, &QLineEdit::textEdited, this, [this] {
        fresh_ = true;
        say(QString());
        if (onlyMatching_->isChecked()) filter();
    });
    QObject::connect(anyColumn_, &QCheckBox::toggled, this, [this] {
        fresh_ = true;
        say(QString());
        if (onlyMatching_->isChecked()) filter();
    });
    QObject::connect(onlyMatching_, &QCheckBox::toggled, this, [this] { filter(); });
    QObject::connect(close_, &QToolButton::clicked, this, [this] { Close(); });

    // Kept at the bottom of the rows as the view changes size or gains a scroll bar.
    parent->installEventFilter(this);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(parent)) area->viewport()->installEventFilter(this);
    hide();
}

void TFindBar::Open()
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus != this && !isAncestorOf(focus)) returnFocus_ = focus;
    fresh_ = true;
    say(QString());
    place();
    show();
    raise();
    edit_->selectAll();
    edit_->setFocus(Qt::ShortcutFocusReason);
}

void TFindBar::FindAgain(bool forward)
{
    if (edit_->text().isEmpty()) return Open();
    if (isHidden()) {
        place();
        show();
        raise();
    }
    find(forward);
}

void TFindBar::Close()
{
    if (isHidden()) return;
    // Focus first: hiding a focused child would pass the focus on like Tab.
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus))) {
        QWidget *back = returnFocus_ && returnFocus_->isVisible() ? returnFocus_.data() : parentWidget();
        back->setFocus(Qt::OtherFocusReason);
    }
    hide();
}

QString TFindBar::Message() const { return message_->text(); }

void TFindBar::say(const QString &message) { message_->setText(message); }

bool TFindBar::key(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F3:
        find(!shift);
        return true;
    case Qt::Key_Escape:
        Close();
        return true;
    case Qt::Key_F:
        if (!(event->modifiers() & Qt::ControlModifier)) return false;
        edit_->selectAll();
        edit_->setFocus(Qt::ShortcutFocusReason);
        return true;
    default:
        return false;
    }
}

bool TFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_) {
        // Before the line edit, which would pass Enter and Escape on to the grid under the bar.
        if (event->type() == QEvent::KeyPress) return key(static_cast<QKeyEvent *>(event));
        return false;
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) place();
    return false;
}

void TFindBar::keyPressEvent(QKeyEvent *event)
{
    // Keys on the check box or the button; none reaches the grid, which would start editing a cell.
    key(event);
    event->accept();
}

bool TFindBar::focusNextPrevChild(bool next)
{
    const QList<QWidget *> chain{edit_, anyColumn_, onlyMatching_, close_};
    const int at = int(chain.indexOf(QApplication::focusWidget()));
    const int to = at < 0 ? 0 : int((at + (next ? 1 : chain.size() - 1)) % chain.size());
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void TFindBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width() - 1, 0);  // the edge against the rows above
}

void TFindBar::place()
{
    QWidget *area = parentWidget();
    QRect rows = area->rect();
    if (auto *scroll = qobject_cast<QAbstractScrollArea *>(area)) rows = scroll->viewport()->geometry();
    const int height = std::min(sizeHint().height(), rows.height());
    setGeometry(rows.left(), rows.bottom() + 1 - height, rows.width(), height);
}

void TFindBar::find(bool forward)
{
    const QString text = edit_->text();
    say(QString());
    if (text.isEmpty()) return;
    TDataSet *ds = grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
    if (!ds || !ds->Active()) return;
    const bool any = anyColumn_->isChecked();
    std::vector<TField *> fields;
    if (any) {
        for (int i = 0; i < grid_->ColumnCount(); ++i) fields.push_back(grid_->Columns(i)->Field());
    } else if (TField *field = grid_->SelectedField()) {
        fields.push_back(field);
    }
    if (fields.empty()) return say(QStringLiteral("There is no column to look in"));

    CallGuarded([&] {
        const bool includeCurrent = fresh_;
        const int before = ds->RecNo();
        if (!ds->FindRecord(text, fields, forward, includeCurrent)) {
            say(any ? QStringLiteral("No record contains \"%1\"").arg(text)
                    : QStringLiteral("No record contains \"%1\" in %2").arg(text, fields.front()->DisplayLabel()));
            return;
        }
        fresh_ = false;
        const int after = ds->RecNo();
        if (any) showMatchingColumn(text);
        if (before > 0 && after == before && !includeCurrent)
            say(QStringLiteral("No other record contains \"%1\"").arg(text));
        else if (before > 0 && (forward ? after < before : after > before))
            say(forward ? QStringLiteral("Passed the last record: continued from the first")
                        : QStringLiteral("Passed the first record: continued from the last"));
    });
}

void TFindBar::filter()
{
    std::vector<TField *> fields;
    if (onlyMatching_->isChecked()) {
        if (anyColumn_->isChecked()) {
            for (int i = 0; i < grid_->ColumnCount(); ++i) fields.push_back(grid_->Columns(i)->Field());
        } else if (TField *field = grid_->SelectedField()) {
            fields.push_back(field);
        }
    }
    CallGuarded([&] { grid_->ShowOnlyContaining(onlyMatching_->isChecked() ? edit_->text() : QString(), fields); });
}

void TFindBar::showMatchingColumn(const QString &text)
{
    // The database said which record, not which column: the first one from the current column on that
    // holds the text here too (a float or a date may read differently; then the column stays).
    const int count = grid_->ColumnCount();
    if (count == 0) return;
    const int offset = grid_->Options.Contains(dgIndicator) ? 1 : 0;
    const int current = std::clamp(grid_->Col() - offset, 0, count - 1);
    for (int n = 0; n < count; ++n) {
        const int i = (current + n) % count;
        if (holds(grid_->Columns(i)->Field(), text)) return grid_->SetCol(i + offset);
    }
}
