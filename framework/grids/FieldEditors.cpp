#include "FieldEditors.h"

#include <QShortcut>

#include <QBuffer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Asks for 60 columns by 16 lines of its font, so the dialog opens at a size made for reading.
class TMemoEdit : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        const int margin = 2 * int(std::ceil(document()->documentMargin())) + 2 * frameWidth();
        return QSize(60 * fm.averageCharWidth() + margin + verticalScrollBar()->sizeHint().width(),
                     16 * fm.lineSpacing() + margin);
    }
};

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

// ---- memo ---------------------------------------------------------------------------------------

TMemoDialog::TMemoDialog(QWidget *parent, const QString &title, const QString &text, bool readOnly)
    : QDialog(parent), original_(text)
{
    setWindowTitle(title);
    editor_ = new TMemoEdit(this);
    editor_->setObjectName(QStringLiteral("memoText"));
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor_->setPlainText(text);
    editor_->document()->setModified(false);
    if (readOnly) {
        editor_->setReadOnly(true);
        // Still readable from the keyboard: the cursor moves and text can be selected and copied.
        editor_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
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
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(editor_);
    layout->addWidget(buttons_);
    editor_->setFocus();
}

QString TMemoDialog::Text() const
{
    if (!editor_->document()->isModified()) return original_;
    QString text = editor_->toPlainText();
    if (original_.contains(QStringLiteral("\r\n"))) text.replace(QChar('\n'), QStringLiteral("\r\n"));
    return text;
}

std::optional<QString> EditMemoText(QWidget *parent, const QString &title, const QString &text, bool readOnly)
{
    TMemoDialog dialog(parent, title, text, readOnly);
    if (dialog.exec() != QDialog::Accepted || readOnly) return std::nullopt;
    return dialog.Text();
}

// ---- picture ------------------------------------------------------------------------------------

QString TPictureDialog::NoPictureText() { return QStringLiteral("No picture"); }

QString TPictureDialog::NotAPictureText(qsizetype bytes)
{
    return QStringLiteral("This value is not a picture Shoal can show (%1 %2).")
        .arg(bytes)
        .arg(bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
}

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

void TPictureDialog::showValue()
{
    const QImage image = decodePicture(data_);
    if (!image.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(image);
        // One pixel of the picture on one pixel of the screen, whatever the scale factor.
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        view_->setPixmap(pixmap);
    } else {
        view_->setText(data_.isEmpty() ? NoPictureText() : NotAPictureText(data_.size()));
    }
    saveButton_->setEnabled(!data_.isEmpty());
}

// The picture whole when the screen has room for it, else the most of it that three quarters of the
// screen show.
void TPictureDialog::fitToPicture()
{
    const int frame = 2 * scroll_->frameWidth();
    const QSize picture = view_->sizeHint().expandedTo(QSize(240, 120)) + QSize(frame, frame);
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
    if (decodePicture(bytes).isNull()) {
        message_ = QStringLiteral("%1 is not a picture Shoal can read.").arg(shown);
        return false;
    }
    // The file's own bytes, not a re-encoding of what was decoded.
    data_ = bytes;
    loaded_ = true;
    message_.clear();
    folder_ = QFileInfo(path).absolutePath();
    showValue();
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
