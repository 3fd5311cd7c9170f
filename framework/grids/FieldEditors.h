#pragma once
// The editors of the values a cell cannot show: a memo's text and a picture, each in a small modal
// window of its own, opened from the grid. They know nothing of fields: the grid hands the value in,
// compares what comes back and writes it through the field.
//
// Values of megabytes open without holding the window up: a long text goes into the editor in slices
// between events, and a big picture is decoded on a worker thread while the window says so.
//
// The two functions make a dialog and exec() it. The dialogs are classes of their own so that tests
// can drive them without a modal loop or a file dialog: the buttons' slots only ask for a path and
// call LoadFrom/SaveTo.
#include <QByteArray>
#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

class QDialogButtonBox;
class QImage;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class TMemoEdit;
class TMemoFeed;
struct TPictureDecoding;

// The memo's text when OK was chosen (also when unchanged), empty on Cancel and always when readOnly
// (the text is then read-only and Close the only button).
std::optional<QString> EditMemoText(QWidget *parent, const QString &title, const QString &text, bool readOnly);
// The picture shown at its size (a value that is no picture says so), with "Load from file..." and
// "Save to file..."; the loaded file's bytes when OK was chosen after loading, empty otherwise (and
// always when readOnly: no Load, no OK).
std::optional<QByteArray> EditPicture(QWidget *parent, const QString &title, const QByteArray &data, bool readOnly);

// A word-wrapped plain-text editor of about 60 columns by 16 lines, with OK and Cancel (Close alone
// when read-only). Object names: "memoText", "memoButtons", "memoLoading" (the note shown while a
// long text is still going in).
//
// A text too long for one slice goes into the editor over the following turns of the event loop;
// until it is all in, the editor is read-only (it scrolls and selects), so OK then gives the text as
// given, and Cancel or a close ends the window at once.
class TMemoDialog : public QDialog
{
    Q_OBJECT
public:
    TMemoDialog(QWidget *parent, const QString &title, const QString &text, bool readOnly);
    ~TMemoDialog() override;

    // What OK gives: the text as given when nothing was edited, so that line ends the editor would
    // normalise ("\r\n") do not count as a change; otherwise the edited text, with the given text's
    // "\r\n" line ends when it had them.
    QString Text() const;
    QPlainTextEdit *Editor() const;
    QDialogButtonBox *Buttons() const { return buttons_; }
    // Whether part of the text is still to go into the editor.
    bool Loading() const;

    // OK on an edited text closes the window once the text is taken out of the editor, which for
    // megabytes takes a few turns of the event loop.
    void done(int result) override;

private:
    bool feedSlice();
    void finishLoading();
    void holdText();
    void gatherSlice();
    QLatin1String lineEnd() const;

    QString original_;
    bool crlf_ = false;
    bool readOnly_;
    std::unique_ptr<TMemoFeed> feed_;  // what is still to go into the editor
    TMemoEdit *editor_;
    QDialogButtonBox *buttons_;
    QLabel *loading_;
    QTimer *loader_ = nullptr;
    // The edited text as OK gives it, taken in slices
    QString value_;
    int valueBlock_ = 0;  // the next block to take
    bool valueReady_ = false;
    QTimer *gatherer_ = nullptr;
};

// A picture at its own size in a scroll area (or a text when there is none, or the value is no
// picture), with "Load from file...", "Save to file...", OK and Cancel; read-only: Save and Close.
// Object names: "pictureView" (the label), "pictureScroll", "loadButton", "saveButton",
// "pictureButtons".
//
// A picture of more than two million pixels is decoded on a worker thread; meanwhile the view says
// LoadingText(), Save works, and the window closes at once (the decode's result is then dropped).
class TPictureDialog : public QDialog
{
    Q_OBJECT
public:
    TPictureDialog(QWidget *parent, const QString &title, const QByteArray &data, bool readOnly);
    ~TPictureDialog() override;

    // Takes the file's bytes as the value when they are a picture Qt can read; otherwise false, with
    // the reason in Message(), and the value as it was. A big picture is taken once its header reads
    // and decoded after, with OK disabled until then; should the decode fail, the value goes back to
    // what it was and a box says why.
    bool LoadFrom(const QString &path);
    // Writes the value's bytes as stored, replacing the file; false with the reason in Message().
    bool SaveTo(const QString &path);
    // Why the last LoadFrom or SaveTo failed; empty after one that succeeded.
    QString Message() const { return message_; }

    QByteArray Data() const { return data_; }
    bool Loaded() const { return loaded_; }
    // Whether a picture is being decoded on the worker thread.
    bool Decoding() const { return decoding_ != nullptr; }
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
    static QString LoadingText();

private:
    void askLoad();
    void askSave();
    void showValue();
    void showImage(const QImage &image);
    void decodeLater();
    void decoded(const std::shared_ptr<TPictureDecoding> &job, const QImage &image);
    void dropDecoding();
    void enableOk();
    void fitToPicture();

    QByteArray data_;
    bool loaded_ = false;
    QString message_;
    QSize pictureSize_;  // from the header while the picture is being decoded, in pixels
    std::shared_ptr<TPictureDecoding> decoding_;
    // While a loaded file is decoded: the value it replaced, and the file's name for the box
    std::optional<QByteArray> beforeLoad_;
    bool loadedBefore_ = false;
    QString loadedPath_;
    QString folder_;  // where the file dialogs open: the last file's folder
    QLabel *view_;
    QScrollArea *scroll_;
    QPushButton *loadButton_ = nullptr;
    QPushButton *saveButton_;
    QDialogButtonBox *buttons_;
};
