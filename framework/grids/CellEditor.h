#pragma once
// The grid's in-place editor: a line edit over the current cell, for one field at a time. It holds
// the text the user types; the grid decides when it is written through the field (Commit) and when
// it goes (Hide).
#include <QRect>
#include <QString>
#include <functional>

class QFocusEvent;
class QFont;
class QKeyEvent;
class QLineEdit;
class QWidget;
class TField;

// Whether focus left for another control of the window; a message box or another window is no exit.
bool LeftForAnotherControl(const QFocusEvent *e);

class TCellEditor
{
public:
    struct Hooks
    {
        std::function<bool(QKeyEvent *)> key;  // a key pressed in the editor; true when the grid took it
        std::function<void()> focusLost;       // focus went to another control of the window
        std::function<void()> edited;          // the user changed the text
    };
    TCellEditor(QWidget *parent, Hooks hooks);

    bool Visible() const;
    QString Text() const;
    TField *Field() const { return field_; }
    // Whether the text differs from the field's text when it was shown or last committed.
    bool Changed() const;
    // Whether the text cursor stands at the start or end of the text, nothing selected: Left and
    // Right go on to the next cell from there.
    bool AtStart() const;
    bool AtEnd() const;

    // Over rect (logical pixels), with the field's text, or with the first text typed or pasted
    // (inserted as typing would be: a string field's size holds).
    void Show(TField *field, const QString *typed, const QRect &rect, const QFont &font);
    void Place(const QRect &rect);
    // focusBackTo takes the focus first when the editor has it: hiding a focused editor would pass
    // the focus on like Tab.
    void Hide(QWidget *focusBackTo);
    // Writes a changed text through the field, starting an edit with beginEdit first; true when it
    // wrote. A text the field refuses raises and stays, with the focus. Guarded against re-entry: a
    // write that makes the dataset ask its links for pending edits does not write again.
    bool Commit(const std::function<void()> &beginEdit);
    void Revert();  // back to the text last shown or committed
    void Focus();

private:
    Hooks hooks_;
    QLineEdit *edit_;
    TField *field_ = nullptr;
    QString original_;
    bool committing_ = false;
};
