#pragma once
// The editors of the values a cell cannot show: a memo's text and a picture, each in a small modal
// window of its own, opened from the grid. They know nothing of fields: the grid hands the value in,
// compares what comes back and writes it through the field.
//
// The two functions make a dialog and exec() it. The dialogs are classes of their own so that tests
// can drive them without a modal loop or a file dialog: the buttons' slots only ask for a path and
// call LoadFrom/SaveTo.
#include <QByteArray>
#include <QDialog>
#include <QString>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

// The memo's text when OK was chosen (also when unchanged), empty on Cancel and always when readOnly
// (the text is then read-only and Close the only button).
std::optional<QString> EditMemoText(QWidget *parent, const QString &title, const QString &text, bool readOnly);
// The picture shown at its size (a value that is no picture says so), with "Load from file..." and
// "Save to file..."; the loaded file's bytes when OK was chosen after loading, empty otherwise (and
// always when readOnly: no Load, no OK).
std::optional<QByteArray> EditPicture(QWidget *parent, const QString &title, const QByteArray &data, bool readOnly);

// A word-wrapped plain-text editor of about 60 columns by 16 lines, with OK and Cancel (Close alone
// when read-only). Object names: "memoText", "memoButtons".
class TMemoDialog : public QDialog
{
    Q_OBJECT
public:
    TMemoDialog(QWidget *parent, const QString &title, const QString &text, bool readOnly);

    // What OK gives: the text as given when nothing was edited, so that line ends the editor would
    // normalise ("\r\n") do not count as a change; otherwise the edited text, with the given text's
    // "\r\n" line ends when it had them.
    QString Text() const;
    QPlainTextEdit *Editor() const { return editor_; }
    QDialogButtonBox *Buttons() const { return buttons_; }

private:
    QString original_;
    QPlainTextEdit *editor_;
    QDialogButtonBox *buttons_;
};

// A picture at its own size in a scroll area (or a text when there is none, or the value is no
// picture), with "Load from file...", "Save to file...", OK and Cancel; read-only: Save and Close.
// Object names: "pictureView" (the label), "pictureScroll", "loadButton", "saveButton",
// "pictureButtons".
class TPictureDialog : public QDialog
{
    Q_OBJECT
public:
    TPictureDialog(QWidget *parent, const QString &title, const QByteArray &data, bool readOnly);

    // Takes the file's bytes as the value when they are a picture Qt can read; otherwise false, with
    // the reason in Message(), and the value as it was.
    bool LoadFrom(const QString &path);
    // Writes the value's bytes as stored, replacing the file; false with the reason in Message().
    bool SaveTo(const QString &path);
    // Why the last LoadFrom or SaveTo failed; empty after one that succeeded.
    QString Message() const { return message_; }

    QByteArray Data() const { return data_; }
    bool Loaded() const { return loaded_; }
    // The bytes to write back: the loaded ones, only when something was loaded.
    std::optional<QByteArray> Result() const;

    QLabel *View() const { return view_; }
    QScrollArea *Scroll() const { return scroll_; }
    QPushButton *LoadButton() const { return loadButton_; }  // null when read-only
    QPushButton *SaveButton() const { return saveButton_; }
    QDialogButtonBox *Buttons() const { return buttons_; }

    // The texts shown in place of a picture.
    static QString NoPictureText();
    static QString NotAPictureText(qsizetype bytes);

private:
    void askLoad();
    void askSave();
    void showValue();
    void fitToPicture();

    QByteArray data_;
    bool loaded_ = false;
    QString message_;
    QString folder_;  // where the file dialogs open: the last file's folder
    QLabel *view_;
    QScrollArea *scroll_;
    QPushButton *loadButton_ = nullptr;
    QPushButton *saveButton_;
    QDialogButtonBox *buttons_;
};
