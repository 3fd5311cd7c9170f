#include "FieldEditors.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

// ---- the memo's text in the editor ----------------------------------------------------------------
//
// Qt lays out a paragraph (a block) of the editor whole, each time any of it is shown or changed: one
// line of megabytes costs seconds per paint and per key. So each line of the text is a block, and a
// line longer than BlockChars characters is cut into blocks whose breaks are no line ends ("soft":
// their block format says so). The value is read back block by block: the ends of blocks, and the
// line separators (U+2028) that Shift+Return types, are line ends; soft breaks are nothing.

namespace {

constexpr qsizetype BlockChars = 4096;
constexpr qsizetype SliceChars = 256 * 1024;  // at most this much text per slice,
constexpr int SliceMs = 12;                   // and about this long
constexpr int SoftProperty = QTextFormat::UserProperty;

// What Qt's plain-text insertion takes for the end of a paragraph.
bool isLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1;
}

bool isSoft(const QTextBlock &block) { return block.isValid() && block.blockFormat().boolProperty(SoftProperty); }

// Appends text with its line separators as lineEnd.
void appendLines(QStringView text, QLatin1String lineEnd, QString &out)
{
    const QChar separator(QChar::LineSeparator);
    qsizetype run = 0;
    for (qsizetype i = text.indexOf(separator); i >= 0; i = text.indexOf(separator, i + 1)) {
        out.append(text.mid(run, i - run));
        out.append(lineEnd);
        run = i + 1;
    }
    out.append(text.mid(run));
}

// Appends the value of one block from its character from to its character to (its end included
// when to is past its text): the text, then a line end unless the next block goes on with the same
// line or there is none.
void appendBlock(const QTextBlock &block, QLatin1String lineEnd, QString &out, int from = 0, int to = INT_MAX)
{
    const QString text = block.text();
    appendLines(QStringView(text).mid(from, std::min<qsizetype>(to, text.size()) - from), lineEnd, out);
    const QTextBlock next = block.next();
    if (to > text.size() && next.isValid() && !isSoft(next)) out.append(lineEnd);
}

}  // namespace

// A text cut into the editor's blocks, one after another.
class TMemoFeed
{
public:
    explicit TMemoFeed(QStringView text) : s_(text) {}

    // The next block's text into out, false when nothing is left; softAfter tells whether the break
    // after it is soft (a line cut short) rather than a line end.
    bool Next(QString &out, bool &softAfter)
    {
        if (done_) return false;
        const qsizetype end = lineEnd(pos_ + BlockChars + 1);
        softAfter = end - pos_ > BlockChars;
        if (softAfter) {
            const qsizetype cut = cutPoint(pos_ + BlockChars);
            out = s_.mid(pos_, cut - pos_).toString();
            pos_ = cut;
            return true;
        }
        out = s_.mid(pos_, end - pos_).toString();
        pos_ = end;
        if (pos_ == s_.size()) {
            done_ = true;
            return true;
        }
        const bool crlf = s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n';
        crlf_ = crlf_ || crlf;
        pos_ += crlf ? 2 : 1;
        return true;
    }
    bool Done() const { return done_; }
    qsizetype Position() const { return pos_; }
    // Whether a line so far ended in "\r\n".
    bool Crlf() const { return crlf_; }

private:
    // The current line's end when it comes before limit, else limit: a line of megabytes is read
    // a block at a time, and nothing is read twice.
    qsizetype lineEnd(qsizetype limit)
    {
        limit = std::min(limit, s_.size());
        scan_ = std::max(scan_, pos_);
        while (scan_ < limit && !isLineEnd(s_[scan_])) ++scan_;
        return scan_;
    }
    // Where to cut a line at most at limit: after a space in the last half when there is one, so that
    // word wrapping does not show the cut; else between two characters as the user sees them.
    qsizetype cutPoint(qsizetype limit) const
    {
        for (qsizetype i = limit - 1; i > limit - BlockChars / 2; --i)
            if (s_[i].isSpace()) return i + 1;
        const qsizetype from = std::max(pos_, limit - 32);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s_.mid(from, std::min(s_.size(), limit + 32) - from));
        graphemes.setPosition(int(limit - from));
        if (graphemes.isAtBoundary()) return limit;
        const qsizetype back = graphemes.toPreviousBoundary();
        return back > 0 ? from + back : limit;
    }

    QStringView s_;
    qsizetype pos_ = 0, scan_ = 0;
    bool done_ = false, crlf_ = false;
};

// The memo's editor: its blocks, and the keys and pastes that must not make a soft break out of a
// line end or the other way round.
class TMemoEdit : public QPlainTextEdit
{
public:
    explicit TMemoEdit(QWidget *parent) : QPlainTextEdit(parent) { soft_.setProperty(SoftProperty, true); }

    // Asks for 60 columns by 16 lines of its font, so the dialog opens at a size made for reading.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        const int margin = 2 * int(std::ceil(document()->documentMargin())) + 2 * frameWidth();
        return QSize(60 * fm.averageCharWidth() + margin + verticalScrollBar()->sizeHint().width(),
                     16 * fm.lineSpacing() + margin);
    }

    // Inserts the feed's next blocks at the cursor, for about one slice's time when sliced, else all
    // of them; true when the feed is done. The cursor is left after what went in.
    bool Feed(TMemoFeed &feed, QTextCursor &cursor, bool sliced)
    {
        QElapsedTimer clock;
        clock.start();
        const qsizetype from = feed.Position();
        cursor.beginEditBlock();
        QString block;
        bool softAfter = false;
        while (feed.Next(block, softAfter)) {
            if (fed_) cursor.insertBlock(softNext_ ? soft_ : QTextBlockFormat());
            fed_ = true;
            cursor.insertText(block);
            // Made now, a slice at a time: a change of the editor's width goes through every block's
            // layout, and making a hundred thousand of them there would take that long.
            cursor.block().layout();
            softNext_ = softAfter;
            if (sliced && (clock.elapsed() >= SliceMs || feed.Position() - from >= SliceChars)) break;
        }
        cursor.endEditBlock();
        return feed.Done();
    }
    // Before a feed of another text: its first block goes where the cursor is.
    void NewFeed() { fed_ = softNext_ = false; }

    // The value of the document from position start to end, with lineEnd at each line's end.
    QString Value(QLatin1String lineEnd, int start = 0, int end = INT_MAX) const
    {
        end = std::min(end, document()->characterCount() - 1);
        QString out;
        out.reserve(end - start);
        for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() < end; b = b.next())
            appendBlock(b, lineEnd, out, std::max(0, start - b.position()), end - b.position());
        return out;
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (isReadOnly()) return QPlainTextEdit::keyPressEvent(e);
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        QTextCursor cursor = textCursor();
        // A new block would take on the format of the one it is split from, soft or not.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
            cursor.insertBlock(QTextBlockFormat());
            setTextCursor(cursor);
            ensureCursorVisible();
            return;
        }
        // At a soft break the key takes the character beyond it, as it would in a wrapped line.
        if (!cursor.hasSelection() && e->key() == Qt::Key_Backspace && (mods & ~Qt::ShiftModifier) == Qt::NoModifier &&
            cursor.atBlockStart() && isSoft(cursor.block()) && cursor.block().previous().length() > 1) {
            cursor.setPosition(cursor.position() - 1);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
            return;
        }
        if (!cursor.hasSelection() && e->matches(QKeySequence::Delete) && cursor.atBlockEnd() &&
            isSoft(cursor.block().next()) && cursor.block().next().length() > 1) {
            cursor.setPosition(cursor.position() + 1);
            cursor.deleteChar();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }

    // A copy or a drag: the value's own text, "\n" at each line's end.
    QMimeData *createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        auto *data = new QMimeData;
        data->setText(Value(QLatin1String("\n"), cursor.selectionStart(), cursor.selectionEnd()));
        return data;
    }

    // A paste or a drop goes in as the text given does, its long lines cut, its line ends never soft.
    void insertFromMimeData(const QMimeData *source) override
    {
        if (isReadOnly() || !source->hasText()) return QPlainTextEdit::insertFromMimeData(source);
        const QString text = source->text();
        TMemoFeed feed(text);
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        NewFeed();
        Feed(feed, cursor, false);
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
    }

    // Text from an input method stays in its block (a new one would take on the format of this one):
    // its line ends become line separators.
    void inputMethodEvent(QInputMethodEvent *e) override
    {
        QString commit = e->commitString();
        if (!std::any_of(commit.cbegin(), commit.cend(), isLineEnd)) return QPlainTextEdit::inputMethodEvent(e);
        commit.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        for (QChar &c : commit)
            if (isLineEnd(c)) c = QChar(QChar::LineSeparator);
        QInputMethodEvent changed(e->preeditString(), e->attributes());
        changed.setCommitString(commit, e->replacementStart(), e->replacementLength());
        QPlainTextEdit::inputMethodEvent(&changed);
        e->setAccepted(changed.isAccepted());
    }

private:
    QTextBlockFormat soft_;
    bool fed_ = false;  // the feed's first block went in where the cursor was
    bool softNext_ = false;
};

// ---- memo ---------------------------------------------------------------------------------------

TMemoDialog::TMemoDialog(QWidget *parent, const QString &title, const QString &text, bool readOnly)
    : QDialog(parent), original_(text), readOnly_(readOnly)
{
    setWindowTitle(title);
    editor_ = new TMemoEdit(this);
    editor_->setObjectName(QStringLiteral("memoText"));
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    buttons_ = new QDialogButtonBox(readOnly ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName(QStringLiteral("memoButtons"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Return makes a new line in the text: Tab goes on to the buttons, and Ctrl+Return is OK.
    editor_->setTabChangesFocus(true);
    if (!readOnly) {
        auto *ok = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
        connect(ok, &QShortcut::activated, this, &QDialog::accept);
    }
    loading_ = new QLabel(this);
    loading_->setObjectName(QStringLiteral("memoLoading"));
    loading_->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(editor_);
    auto *row = new QHBoxLayout;
    row->addWidget(loading_);
    row->addWidget(buttons_, 1);
    layout->addLayout(row);
    editor_->setFocus();

    // The first slice now, so that a text of ordinary length is all there when the window shows; no
    // undo of the loading, and a document that counts as unchanged.
    editor_->document()->setUndoRedoEnabled(false);
    feed_ = std::make_unique<TMemoFeed>(original_);
    const bool done = feedSlice();
    editor_->document()->setModified(false);
    if (readOnly_ || !done) holdText();
    connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] { valueReady_ = false; });
    if (done) {
        finishLoading();
        return;
    }
    loader_ = new QTimer(this);
    loader_->setInterval(0);
    connect(loader_, &QTimer::timeout, this, [this] {
        if (feedSlice()) return finishLoading();
        editor_->document()->setModified(false);
        const qsizetype percent = feed_->Position() * 100 / std::max<qsizetype>(1, original_.size());
        loading_->setText(QStringLiteral("Loading the text... %1%").arg(percent));
    });
    loading_->setText(QStringLiteral("Loading the text..."));
    loading_->show();
    loader_->start();
}

TMemoDialog::~TMemoDialog() = default;

bool TMemoDialog::feedSlice()
{
    QTextCursor end(editor_->document());
    end.movePosition(QTextCursor::End);
    return editor_->Feed(*feed_, end, true);
}

// Read-only, and still readable from the keyboard: the cursor moves and text can be selected and copied.
void TMemoDialog::holdText()
{
    editor_->setReadOnly(true);
    editor_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

QLatin1String TMemoDialog::lineEnd() const { return crlf_ ? QLatin1String("\r\n") : QLatin1String("\n"); }

// OK on an edited text: the value is taken out of the editor in slices, the text held meanwhile, and
// the window closes once it is whole.
void TMemoDialog::done(int result)
{
    if (result == Accepted && !readOnly_ && !Loading() && editor_->document()->isModified() && !valueReady_) {
        if (gatherer_) return;
        const int size = editor_->document()->characterCount();
        value_.clear();
        value_.reserve(size + (crlf_ ? size / 16 : 0));
        valueBlock_ = 0;
        holdText();
        if (QPushButton *ok = buttons_->button(QDialogButtonBox::Ok)) ok->setEnabled(false);
        gatherer_ = new QTimer(this);
        gatherer_->setInterval(0);
        connect(gatherer_, &QTimer::timeout, this, &TMemoDialog::gatherSlice);
        gatherSlice();
        if (gatherer_) gatherer_->start();
        return;
    }
    if (gatherer_) {
        // Cancelled while the value was being taken: the text is the user's again.
        delete gatherer_;
        gatherer_ = nullptr;
        value_.clear();
        if (!readOnly_) editor_->setReadOnly(false);
        if (QPushButton *ok = buttons_->button(QDialogButtonBox::Ok)) ok->setEnabled(true);
    }
    QDialog::done(result);
}

void TMemoDialog::gatherSlice()
{
    QElapsedTimer clock;
    clock.start();
    for (QTextBlock b = editor_->document()->findBlockByNumber(valueBlock_); b.isValid(); b = b.next(), ++valueBlock_) {
        if (clock.elapsed() >= SliceMs) return;
        appendBlock(b, lineEnd(), value_);
    }
    valueReady_ = true;
    gatherer_->deleteLater();
    gatherer_ = nullptr;
    QDialog::done(Accepted);
}

void TMemoDialog::finishLoading()
{
    // The line ends an edited text gets: the given text's "\r\n" when it had them.
    crlf_ = feed_->Crlf();
    feed_.reset();
    if (loader_) {
        loader_->stop();
        loader_->deleteLater();
        loader_ = nullptr;
    }
    loading_->hide();
    QTextDocument *doc = editor_->document();
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    if (!readOnly_) editor_->setReadOnly(false);
}

bool TMemoDialog::Loading() const { return loader_ != nullptr; }

QPlainTextEdit *TMemoDialog::Editor() const { return editor_; }

QString TMemoDialog::Text() const
{
    // Until the whole text is in, nothing can have been typed: the text is the one given.
    if (Loading() || !editor_->document()->isModified()) return original_;
    if (valueReady_) return value_;
    return editor_->Value(lineEnd());
}

std::optional<QString> EditMemoText(QWidget *parent, const QString &title, const QString &text, bool readOnly)
{
    TMemoDialog dialog(parent, title, text, readOnly);
    if (dialog.exec() != QDialog::Accepted || readOnly) return std::nullopt;
    return dialog.Text();
}

// ---- picture ------------------------------------------------------------------------------------

namespace {

// Pictures of up to this many pixels are decoded at once, in tens of milliseconds; bigger ones on a
// worker thread. A header that does not tell the size (one cut short, say) is tried at once when the
// value is small.
constexpr qint64 DecodeAtOncePixels = 2'000'000;
constexpr qsizetype DecodeAtOnceBytes = 64 * 1024;

// By content, not by a file name's extension: what can be loaded is what can be shown.
QImage decodePicture(const QByteArray &bytes)
{
    if (bytes.isEmpty()) return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return reader.read();
}

// What the header tells without decoding: whether Qt has a reader for the bytes, and the picture's
// size as shown (turned as its orientation says), invalid when the header does not say.
struct PictureHeader
{
    bool readable = false;
    QSize size;
};

PictureHeader readHeader(const QByteArray &bytes)
{
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    PictureHeader header{reader.canRead(), QSize()};
    if (!header.readable) return header;
    header.size = reader.size();
    if (header.size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        header.size.transpose();
    return header;
}

bool decodeAtOnce(const PictureHeader &header, const QByteArray &bytes)
{
    if (!header.size.isValid()) return bytes.size() <= DecodeAtOnceBytes;
    return qint64(header.size.width()) * header.size.height() <= DecodeAtOncePixels;
}

QByteArray pictureFormat(const QByteArray &bytes)
{
    if (bytes.isEmpty()) return QByteArray();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer).toLower();
}

const QString allFiles = QStringLiteral("All files (*)");

QString openFilter()
{
    QStringList patterns;
    QSet<QByteArray> seen;
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        const QByteArray lower = format.toLower();
        if (seen.contains(lower)) continue;
        seen.insert(lower);
        patterns << QStringLiteral("*.") + QString::fromLatin1(lower);
    }
    return QStringLiteral("Pictures (%1);;").arg(patterns.join(' ')) + allFiles;
}

}  // namespace

// A decode on a worker thread. A dialog lets go of it under the lock before it goes, so the worker
// posts its result only to a dialog that is still there; a result already posted goes with the
// dialog's events.
struct TPictureDecoding
{
    QMutex lock;
    TPictureDialog *receiver = nullptr;
};

QString TPictureDialog::NoPictureText() { return QStringLiteral("No picture"); }

QString TPictureDialog::NotAPictureText(qsizetype bytes)
{
    return QStringLiteral("This value is not a picture Shoal can show (%1 %2).")
        .arg(bytes)
        .arg(bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
}

QString TPictureDialog::LoadingText() { return QStringLiteral("Loading picture..."); }

TPictureDialog::TPictureDialog(QWidget *parent, const QString &title, const QByteArray &data, bool readOnly)
    : QDialog(parent), data_(data)
{
    setWindowTitle(title);
    view_ = new QLabel(this);
    view_->setObjectName(QStringLiteral("pictureView"));
    view_->setAlignment(Qt::AlignCenter);
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("pictureScroll"));
    scroll_->setWidgetResizable(true);  // centred in the window when small, scrolled when big
    scroll_->setWidget(view_);

    buttons_ = new QDialogButtonBox(readOnly ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName(QStringLiteral("pictureButtons"));
    if (!readOnly) {
        loadButton_ = buttons_->addButton(QStringLiteral("Load from file..."), QDialogButtonBox::ActionRole);
        loadButton_->setObjectName(QStringLiteral("loadButton"));
        connect(loadButton_, &QPushButton::clicked, this, &TPictureDialog::askLoad);
    }
    saveButton_ = buttons_->addButton(QStringLiteral("Save to file..."), QDialogButtonBox::ActionRole);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    connect(saveButton_, &QPushButton::clicked, this, &TPictureDialog::askSave);
    if (QPushButton *ok = buttons_->button(QDialogButtonBox::Ok)) ok->setDefault(true);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll_, 1);
    layout->addWidget(buttons_);
    showValue();
    fitToPicture();
}

TPictureDialog::~TPictureDialog() { dropDecoding(); }

void TPictureDialog::showValue()
{
    dropDecoding();
    saveButton_->setEnabled(!data_.isEmpty());
    const PictureHeader header = readHeader(data_);
    if (header.readable && !decodeAtOnce(header, data_)) {
        pictureSize_ = header.size;
        view_->setText(LoadingText());
        return decodeLater();
    }
    pictureSize_ = QSize();
    const QImage image = header.readable ? decodePicture(data_) : QImage();
    if (!image.isNull()) showImage(image);
    else view_->setText(data_.isEmpty() ? NoPictureText() : NotAPictureText(data_.size()));
}

void TPictureDialog::showImage(const QImage &image)
{
    QPixmap pixmap = QPixmap::fromImage(image);
    // One pixel of the picture on one pixel of the screen, whatever the scale factor.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    view_->setPixmap(pixmap);
}

void TPictureDialog::decodeLater()
{
    auto job = std::make_shared<TPictureDecoding>();
    job->receiver = this;
    decoding_ = job;
    QThreadPool::globalInstance()->start([job, bytes = data_] {
        QImage image = decodePicture(bytes);
        // In the format a pixmap keeps, so that making one on the GUI thread converts nothing.
        if (!image.isNull())
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        QMutexLocker hold(&job->lock);
        if (TPictureDialog *dialog = job->receiver)
            QMetaObject::invokeMethod(dialog, [dialog, job, image] { dialog->decoded(job, image); }, Qt::QueuedConnection);
    });
}

void TPictureDialog::dropDecoding()
{
    if (!decoding_) return;
    {
        QMutexLocker hold(&decoding_->lock);
        decoding_->receiver = nullptr;
    }
    decoding_.reset();
}

void TPictureDialog::decoded(const std::shared_ptr<TPictureDecoding> &job, const QImage &image)
{
    if (job != decoding_) return;  // the value changed meanwhile
    decoding_.reset();
    const bool sized = pictureSize_.isValid();
    pictureSize_ = QSize();
    if (image.isNull() && beforeLoad_) {
        // The loaded file's header read and the rest did not: the value goes back to what it was.
        data_ = *beforeLoad_;
        loaded_ = loadedBefore_;
        beforeLoad_.reset();
        message_ = QStringLiteral("%1 is not a picture Shoal can read.").arg(QDir::toNativeSeparators(loadedPath_));
        showValue();
        enableOk();
        auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), message_, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    beforeLoad_.reset();
    enableOk();
    if (image.isNull()) return view_->setText(NotAPictureText(data_.size()));
    showImage(image);
    if (!sized) fitToPicture();
}

void TPictureDialog::enableOk()
{
    if (QPushButton *ok = buttons_->button(QDialogButtonBox::Ok)) ok->setEnabled(!beforeLoad_);
}

// The picture whole when the screen has room for it, else the most of it that three quarters of the
// screen show.
void TPictureDialog::fitToPicture()
{
    const int frame = 2 * scroll_->frameWidth();
    const QSize shown = pictureSize_.isValid() ? (QSizeF(pictureSize_) / devicePixelRatioF()).toSize() : view_->sizeHint();
    const QSize picture = shown.expandedTo(QSize(240, 120)) + QSize(frame, frame);
    const QMargins m = layout()->contentsMargins();
    const QSize buttons = buttons_->sizeHint();
    QSize want(std::max(picture.width(), buttons.width()) + m.left() + m.right(),
               picture.height() + layout()->spacing() + buttons.height() + m.top() + m.bottom());
    const QScreen *s = screen();
    const QSize room = s ? s->availableGeometry().size() * 3 / 4 : QSize(800, 600);
    resize(want.boundedTo(room).expandedTo(minimumSizeHint()));
}

bool TPictureDialog::LoadFrom(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message_ = QStringLiteral("Could not read %1: %2.").arg(shown, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        message_ = QStringLiteral("Could not read %1: %2.").arg(shown, file.errorString());
        return false;
    }
    const PictureHeader header = readHeader(bytes);
    const bool atOnce = decodeAtOnce(header, bytes);
    const QImage image = header.readable && atOnce ? decodePicture(bytes) : QImage();
    if (!header.readable || (atOnce && image.isNull())) {
        message_ = QStringLiteral("%1 is not a picture Shoal can read.").arg(shown);
        return false;
    }
    // A big one is taken on its header's word; should the rest not decode, the value goes back.
    if (atOnce) beforeLoad_.reset();
    else if (!beforeLoad_) {
        beforeLoad_ = data_;
        loadedBefore_ = loaded_;
    }
    // The file's own bytes, not a re-encoding of what was decoded.
    data_ = bytes;
    loaded_ = true;
    loadedPath_ = path;
    message_.clear();
    folder_ = QFileInfo(path).absolutePath();
    if (atOnce) {
        dropDecoding();
        pictureSize_ = QSize();
        saveButton_->setEnabled(true);
        showImage(image);
    } else {
        showValue();
    }
    enableOk();
    return true;
}

bool TPictureDialog::SaveTo(const QString &path)
{
    // A whole file or none: a failed write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data_) != data_.size() || !file.commit()) {
        message_ = QStringLiteral("Could not write %1: %2.").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    message_.clear();
    folder_ = QFileInfo(path).absolutePath();
    return true;
}

std::optional<QByteArray> TPictureDialog::Result() const
{
    if (!loaded_) return std::nullopt;
    return data_;
}

void TPictureDialog::askLoad()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Picture"), folder_, openFilter());
    if (path.isEmpty()) return;
    if (!LoadFrom(path)) QMessageBox::warning(this, windowTitle(), message_);
}

void TPictureDialog::askSave()
{
    const QByteArray format = pictureFormat(data_);
    QString name = windowTitle().isEmpty() ? QStringLiteral("picture") : windowTitle();
    QString filter = allFiles;
    if (!format.isEmpty()) {
        const QString ext = QString::fromLatin1(format);
        name += '.' + ext;
        filter = QStringLiteral("%1 pictures (*.%2);;").arg(ext.toUpper(), ext) + allFiles;
    }
    const QString suggested = folder_.isEmpty() ? name : QDir(folder_).filePath(name);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Picture"), suggested, filter);
    if (path.isEmpty()) return;
    if (!SaveTo(path)) QMessageBox::warning(this, windowTitle(), message_);
}

std::optional<QByteArray> EditPicture(QWidget *parent, const QString &title, const QByteArray &data, bool readOnly)
{
    TPictureDialog dialog(parent, title, data, readOnly);
    if (dialog.exec() != QDialog::Accepted || readOnly) return std::nullopt;
    return dialog.Result();
}
