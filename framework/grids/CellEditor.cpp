#include "CellEditor.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QValidator>

#include "Fields.h"

bool LeftForAnotherControl(const QFocusEvent *e)
{
    return e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
           e->reason() == Qt::MouseFocusReason || e->reason() == Qt::OtherFocusReason;
}

namespace {

class EditorEvents : public QObject
{
public:
    EditorEvents(TCellEditor::Hooks hooks, QObject *parent) : QObject(parent), hooks_(std::move(hooks)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) return hooks_.key(static_cast<QKeyEvent *>(event));
        if (event->type() == QEvent::FocusOut && LeftForAnotherControl(static_cast<QFocusEvent *>(event)))
            hooks_.focusLost();
        return false;
    }

private:
    TCellEditor::Hooks hooks_;  // a copy: the line edit may outlive the editor object while it is destroyed
};

// Holds the editor's text to a string field's size in characters (code points: a surrogate pair is
// never split). A stored value that is longer already shows whole and untouched; it may be shortened
// but never lengthened while over the limit. Too much inserted at once (a paste) is cut to fit.
class CharacterLimit : public QValidator
{
public:
    CharacterLimit(QLineEdit *editor, int limit, const QString &original)
        : QValidator(editor), limit_(limit), current_(editor->text())
    {
        hold(original);
        QObject::connect(editor, &QLineEdit::textChanged, this, [this](const QString &text) {
            current_ = text;
            hold(text);
        });
    }

    State validate(QString &input, int &pos) const override
    {
        int excess = CharacterCount(input) - std::max(limit_, CharacterCount(current_));
        // Undo and redo bring back texts the editor had. Refusing one would leave the line edit
        // taking every later key, so they stay acceptable.
        if (excess <= 0 || held_.contains(input)) return Acceptable;

        // The inserted text lies between what input shares with the text before at each end.
        qsizetype start = 0, same = 0;
        while (start < input.size() && start < current_.size() && input[start] == current_[start]) ++start;
        while (same < input.size() - start && same < current_.size() - start &&
               input[input.size() - 1 - same] == current_[current_.size() - 1 - same])
            ++same;
        qsizetype end = input.size() - same;
        const auto pairAt = [&](qsizetype i) {  // whether i is inside a surrogate pair
            return i > 0 && i < input.size() && input[i - 1].isHighSurrogate() && input[i].isLowSurrogate();
        };
        if (pairAt(start)) --start;
        if (pairAt(end)) ++end;
        qsizetype cut = end;
        for (; excess > 0 && cut > start; --excess) cut -= cut - start >= 2 && pairAt(cut - 1) ? 2 : 1;
        if (excess > 0 || cut == start) return Invalid;  // nothing of it fits: the key is refused
        input.remove(cut, end - cut);
        pos = int(cut);
        return Acceptable;
    }

private:
    void hold(const QString &text)
    {
        if (CharacterCount(text) > limit_) held_.insert(text);
    }

    int limit_;
    QString current_;      // the editor's text before the change being validated
    QSet<QString> held_;  // texts over the limit that the editor has had
};
}

TCellEditor::TCellEditor(QWidget *parent, Hooks hooks) : hooks_(std::move(hooks)), edit_(new QLineEdit(parent))
{
    edit_->hide();
    edit_->setFrame(false);
    edit_->installEventFilter(new EditorEvents(hooks_, edit_));
    QObject::connect(edit_, &QLineEdit::textEdited, edit_, [edited = hooks_.edited] { edited(); });
}

bool TCellEditor::Visible() const { return edit_->isVisible(); }

QString TCellEditor::Text() const { return edit_->text(); }

bool TCellEditor::Changed() const { return Visible() && edit_->text() != original_; }

bool TCellEditor::AtStart() const { return edit_->cursorPosition() == 0 && !edit_->hasSelectedText(); }

bool TCellEditor::AtEnd() const
{
    return edit_->cursorPosition() == edit_->text().size() && !edit_->hasSelectedText();
}

void TCellEditor::Show(TField *field, const QString *typed, const QRect &rect, const QFont &font)
{
    field_ = field;
    original_ = field->Text();
    // A limit of its own for each cell, set before the text so that the text shown is held. No
    // maximum length: that would cut a longer stored value on showing it.
    delete edit_->validator();
    const bool limited = field->DataType() == ftString && field->Size > 0;
    edit_->setValidator(limited ? new CharacterLimit(edit_, field->Size, original_) : nullptr);
    edit_->setAlignment(field->Alignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft);
    edit_->setFont(font);
    if (typed) {
        // Through the validator, as keys are: a paste too long for the field is cut to fit.
        edit_->clear();
        edit_->insert(*typed);
    } else {
        edit_->setText(original_);
    }
    Place(rect);
    edit_->show();
    edit_->setFocus();
    edit_->end(false);
}

void TCellEditor::Place(const QRect &rect) { edit_->setGeometry(rect); }

void TCellEditor::Hide(QWidget *focusBackTo)
{
    if (!Visible()) return;
    if (edit_->hasFocus() && focusBackTo) focusBackTo->setFocus();
    edit_->hide();
    field_ = nullptr;
}

bool TCellEditor::Commit(const std::function<void()> &beginEdit)
{
    if (committing_ || !Changed() || !field_) return false;
    committing_ = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{committing_};
    beginEdit();
    try {
        field_->SetText(edit_->text());
    } catch (...) {
        edit_->setFocus();  // the text stays, and so does the user, until it is fixed or undone
        throw;
    }
    original_ = edit_->text();
    return true;
}

void TCellEditor::Revert() { edit_->setText(original_); }

void TCellEditor::Focus() { edit_->setFocus(); }
