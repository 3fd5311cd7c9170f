// The memo and picture editors: the dialogs driven directly, the two functions through their modal
// loop, and the grid opening them on a species table and posting what they give back.
#include "FieldEditors.h"
#include "GridHarness.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// Runs act on the first modal dialog of type D that shows, then closes it if act did not, so that a
// broken act fails the test instead of leaving it waiting in exec().
template <typename D>
class WhenModal
{
public:
    explicit WhenModal(std::function<void(D *)> act) : act_(std::move(act))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer_.stop();
            ++Shown;
            act_(dialog);
            if (dialog->isVisible()) dialog->done(-1);
        });
        timer_.start();
    }
    int Shown = 0;

private:
    std::function<void(D *)> act_;
    QTimer timer_;
};

void Click(QDialogButtonBox *buttons, QDialogButtonBox::StandardButton which)
{
    QAbstractButton *b = buttons->button(which);
    ASSERT_TRUE(b) << "no such button";
    QTest::mouseClick(b, Qt::LeftButton);
}

// Typed at the end of the text; '\n' is the Return key.
void TypeAtEnd(QPlainTextEdit *editor, const QString &text)
{
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    for (QChar c : text) {
        if (c == '\n') QTest::keyClick(editor, Qt::Key_Return);
        else QTest::keyClick(editor, c.toLatin1());
    }
}

QString Shown(const std::optional<QString> &s) { return s ? *s : QStringLiteral("<none>"); }
QString Shown(const std::optional<QByteArray> &b) { return b ? QString::fromLatin1(b->toHex()) : QStringLiteral("<none>"); }

// A PNG as Qt would not write it by default (no compression, a text chunk), so that bytes given back
// after a re-encoding would differ from the file's.
QByteArray Png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::yellow);
    image.setText(QStringLiteral("Comment"), QStringLiteral("a test fish"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    return bytes;
}

QString Write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Bytes that no image reader takes, with the bytes a text write would mangle.
const QByteArray NotAPicture("not a picture\0\r\n\x1a\xff", 18);

bool Scrolls(const TPictureDialog &d)
{
    return d.Scroll()->horizontalScrollBar()->maximum() > 0 || d.Scroll()->verticalScrollBar()->maximum() > 0;
}

// The species table with the program's persistent fields: the column declared BLOB is a picture
// because its field says so.
GridSetup WithPersistentFields()
{
    GridSetup setup;
    setup.beforeOpen = [](TTable *table) {
        TComponent *owner = table->Owner();
        const std::pair<TField *, const char *> fields[] = {
            {new TFloatField(owner), "Species No"}, {new TStringField(owner), "Category"},
            {new TStringField(owner), "Common_Name"}, {new TStringField(owner), "Species Name"},
            {new TFloatField(owner), "Length (cm)"}, {new TFloatField(owner), "Length_In"},
            {new TMemoField(owner), "Notes"}, {new TGraphicField(owner), "Graphic"},
        };
        for (const auto &[field, name] : fields) {
            field->FieldName = QString::fromLatin1(name);
            field->SetDataSet(table);
        }
    };
    return setup;
}

class FieldEditorsInGrid : public OnEngine<>
{
};

}  // namespace

// ---- memo ---------------------------------------------------------------------------------------

TEST(MemoDialog, ShowsTheTextWordWrappedInAboutSixtyColumnsBySixteenLines)
{
    const QString paragraph = QStringLiteral("Large white spots on a dark belly. ").repeated(8);
    TMemoDialog d(nullptr, QStringLiteral("Notes"), paragraph, false);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), "Notes");
    QPlainTextEdit *editor = d.findChild<QPlainTextEdit *>(QStringLiteral("memoText"));
    ASSERT_EQ(editor, d.Editor());
    EXPECT_EQ(editor->toPlainText(), paragraph);
    EXPECT_FALSE(editor->isReadOnly());
    EXPECT_EQ(d.Buttons()->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    const QFontMetrics fm(editor->font());
    const int textWidth = editor->viewport()->width() - 2 * int(editor->document()->documentMargin());
    EXPECT_GE(textWidth, 60 * fm.averageCharWidth());
    EXPECT_LT(textWidth, 80 * fm.averageCharWidth());
    EXPECT_GE(editor->viewport()->height(), 16 * fm.lineSpacing());
    // One paragraph of 280 characters, on several lines.
    EXPECT_GT(editor->document()->firstBlock().layout()->lineCount(), 3);
    EXPECT_EQ(editor->document()->blockCount(), 1);
}

TEST(MemoEditor, GivesTheTextOnOKOnly)
{
    struct Case
    {
        const char *name;
        QString text;
        bool readOnly;
        QString typed;
        QDialogButtonBox::StandardButton clicked;
        QString shown;  // the editor's text after typing
        std::optional<QString> result;
        QDialogButtonBox::StandardButtons buttons;
    };
    const auto okCancel = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
    const Case cases[] = {
        {"OK after typing", "note 2", false, " more", QDialogButtonBox::Ok, "note 2 more", "note 2 more", okCancel},
        {"OK untouched", "note 2", false, "", QDialogButtonBox::Ok, "note 2", "note 2", okCancel},
        {"OK untouched keeps CR LF", "a\r\nb", false, "", QDialogButtonBox::Ok, "a\nb", "a\r\nb", okCancel},
        {"OK after typing keeps CR LF", "a\r\nb", false, "\nc", QDialogButtonBox::Ok, "a\nb\nc", "a\r\nb\r\nc", okCancel},
        {"OK on no text", "", false, "new", QDialogButtonBox::Ok, "new", "new", okCancel},
        {"Cancel after typing", "note 2", false, " more", QDialogButtonBox::Cancel, "note 2 more", std::nullopt, okCancel},
        {"read-only: no typing, Close", "note 2", true, "xy", QDialogButtonBox::Close, "note 2", std::nullopt,
         QDialogButtonBox::Close},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WhenModal<TMemoDialog> answer([&](TMemoDialog *d) {
            EXPECT_EQ(d->windowTitle(), "Notes");
            EXPECT_EQ(d->Buttons()->standardButtons(), c.buttons);
            EXPECT_EQ(d->Editor()->isReadOnly(), c.readOnly);
            TypeAtEnd(d->Editor(), c.typed);
            EXPECT_EQ(d->Editor()->toPlainText(), c.shown);
            Click(d->Buttons(), c.clicked);
        });
        EXPECT_EQ(Shown(EditMemoText(nullptr, QStringLiteral("Notes"), c.text, c.readOnly)), Shown(c.result));
        EXPECT_EQ(answer.Shown, 1);
    }
}

// ---- picture ------------------------------------------------------------------------------------

TEST(PictureDialog, ShowsThePictureAtItsSizeOrSaysWhyNot)
{
    struct Case
    {
        const char *name;
        QByteArray data;
        QSize picture;  // empty: a text instead
        QString text;
        bool scrolls;
    } cases[] = {
        {"a PNG", Png(37, 23), QSize(37, 23), "", false},
        {"a PNG bigger than the screen", Png(1500, 1100), QSize(1500, 1100), "", true},
        {"no value", QByteArray(), QSize(0, 0), "No picture", false},
        {"bytes that are no picture", NotAPicture, QSize(0, 0), "This value is not a picture Shoal can show (18 bytes).", false},
        {"a PNG cut short", Png(37, 23).left(40), QSize(0, 0), "This value is not a picture Shoal can show (40 bytes).", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPictureDialog d(nullptr, QStringLiteral("Graphic"), c.data, false);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QLabel *view = d.findChild<QLabel *>(QStringLiteral("pictureView"));
        ASSERT_EQ(view, d.View());
        EXPECT_EQ(view->pixmap().size(), c.picture);
        EXPECT_EQ(view->text(), c.text);
        EXPECT_EQ(Scrolls(d), c.scrolls);
        if (!c.scrolls) {
            EXPECT_TRUE(d.Scroll()->viewport()->rect().contains(view->geometry())) << "shown whole";
        }
        EXPECT_EQ(d.SaveButton()->isEnabled(), !c.data.isEmpty());
        EXPECT_EQ(d.Data(), c.data);
    }
}

TEST(PictureDialog, LoadFromTakesTheBytesOfAPictureFileOnly)
{
    QTemporaryDir dir;
    const QByteArray before = Png(37, 23);
    const QByteArray png = Png(20, 10);
    struct Case
    {
        const char *name;
        QString path;
        bool loaded;
        QString message;  // a prefix
    } cases[] = {
        {"a PNG", Write(dir, "fish.png", png), true, ""},
        {"text named .png", Write(dir, "text.png", "just text\n"), false,
         dir.filePath("text.png") + " is not a picture Shoal can read."},
        {"an empty file", Write(dir, "empty.png", ""), false, dir.filePath("empty.png") + " is not a picture Shoal can read."},
        {"a missing file", dir.filePath("missing.png"), false, "Could not read " + dir.filePath("missing.png") + ": "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPictureDialog d(nullptr, QStringLiteral("Graphic"), before, false);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_EQ(d.LoadFrom(c.path), c.loaded);
        EXPECT_EQ(d.Message().left(c.message.size()), c.message);
        EXPECT_EQ(d.Message().isEmpty(), c.loaded);
        EXPECT_EQ(d.Loaded(), c.loaded);
        EXPECT_EQ(Shown(d.Result()), Shown(c.loaded ? std::optional(png) : std::nullopt));
        EXPECT_EQ(d.Data(), c.loaded ? png : before);
        EXPECT_EQ(d.View()->pixmap().size(), c.loaded ? QSize(20, 10) : QSize(37, 23));
    }
}

TEST(PictureDialog, SaveToWritesTheBytesAsStored)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QByteArray data;
        QString path;
        bool saved;
    } cases[] = {
        {"bytes that are no picture, to a new file", NotAPicture, dir.filePath("value.bin"), true},
        {"a PNG over a longer file", Png(4, 3), Write(dir, "old.png", QByteArray(4000, 'x')), true},
        {"into a missing folder", Png(4, 3), dir.filePath("missing/fish.png"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPictureDialog d(nullptr, QStringLiteral("Graphic"), c.data, true);
        EXPECT_EQ(d.SaveTo(c.path), c.saved);
        if (c.saved) {
            EXPECT_EQ(d.Message(), "");
            EXPECT_EQ(Read(c.path).toHex(), c.data.toHex());
        } else {
            EXPECT_TRUE(d.Message().startsWith("Could not write " + c.path + ": ")) << d.Message().toStdString();
            EXPECT_FALSE(QFile::exists(c.path));
        }
    }
}

TEST(PictureEditor, GivesTheLoadedFileOnOKOnly)
{
    QTemporaryDir dir;
    const QByteArray png = Png(20, 10);
    const QString file = Write(dir, "fish.png", png);
    struct Case
    {
        const char *name;
        bool readOnly, load;
        QDialogButtonBox::StandardButton clicked;
        std::optional<QByteArray> result;
    } cases[] = {
        {"OK after loading", false, true, QDialogButtonBox::Ok, png},
        {"OK without loading", false, false, QDialogButtonBox::Ok, std::nullopt},
        {"Cancel after loading", false, true, QDialogButtonBox::Cancel, std::nullopt},
        {"read-only: Close", true, false, QDialogButtonBox::Close, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WhenModal<TPictureDialog> answer([&](TPictureDialog *d) {
            EXPECT_EQ(d->windowTitle(), "Graphic");
            EXPECT_EQ(d->Buttons()->standardButtons(), c.readOnly ? QDialogButtonBox::Close
                                                                  : QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
            EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("loadButton")) != nullptr, !c.readOnly);
            EXPECT_EQ(d->LoadButton() != nullptr, !c.readOnly);
            EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("saveButton")), d->SaveButton());
            EXPECT_TRUE(d->SaveButton()->isEnabled());
            if (c.load) {
                EXPECT_TRUE(d->LoadFrom(file)) << d->Message().toStdString();
            }
            Click(d->Buttons(), c.clicked);
        });
        EXPECT_EQ(Shown(EditPicture(nullptr, QStringLiteral("Graphic"), NotAPicture, c.readOnly)), Shown(c.result));
        EXPECT_EQ(answer.Shown, 1);
    }
}

// ---- from the grid --------------------------------------------------------------------------------

TEST_P(FieldEditorsInGrid, WhatTheEditorGivesIsPostedOnLeavingTheRow)
{
    QTemporaryDir dir;
    const QByteArray png = Png(20, 10);
    const QString file = Write(dir, "fish.png", png);
    const QString graphicHex = engine() == Engine::SQLite ? QStringLiteral("hex(\"Graphic\")")
                                                          : QStringLiteral("upper(encode(\"Graphic\", 'hex'))");
    struct Case
    {
        const char *name;
        int col;
        std::function<void(GridHarness &)> open;
        std::function<void(QDialog *)> answer;
        QString column;  // of species 20, after Down
        QString stored;
    } cases[] = {
        {"Return on Notes, typed and OK", colNotes, [](GridHarness &h) { h.Key(Qt::Key_Return); },
         [](QDialog *d) {
             auto *memo = qobject_cast<TMemoDialog *>(d);
             ASSERT_TRUE(memo);
             EXPECT_EQ(memo->windowTitle(), "Notes");
             EXPECT_EQ(memo->Editor()->toPlainText(), "note 2");
             TypeAtEnd(memo->Editor(), " edited");
             Click(memo->Buttons(), QDialogButtonBox::Ok);
         },
         "\"Notes\"", "note 2 edited"},
        {"F2 on Notes, typed and Cancel", colNotes, [](GridHarness &h) { h.Key(Qt::Key_F2); },
         [](QDialog *d) {
             auto *memo = qobject_cast<TMemoDialog *>(d);
             ASSERT_TRUE(memo);
             TypeAtEnd(memo->Editor(), " edited");
             Click(memo->Buttons(), QDialogButtonBox::Cancel);
         },
         "\"Notes\"", "note 2"},
        {"double-click on Graphic, loaded and OK", colGraphic,
         [](GridHarness &h) {
             const TRect r = h.grid->CellRect(colGraphic, 2);
             const qreal dpr = h.grid->DevicePixelRatio();
             QTest::mouseDClick(h.Viewport(), Qt::LeftButton, Qt::NoModifier,
                                QPoint(int(r.center().x() / dpr), int(r.center().y() / dpr)));
         },
         [&](QDialog *d) {
             auto *picture = qobject_cast<TPictureDialog *>(d);
             ASSERT_TRUE(picture);
             EXPECT_EQ(picture->View()->text(), "No picture");
             EXPECT_TRUE(picture->LoadFrom(file)) << picture->Message().toStdString();
             Click(picture->Buttons(), QDialogButtonBox::Ok);
         },
         graphicHex, QString::fromLatin1(png.toHex().toUpper())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(WithPersistentFields(), engine());
        ASSERT_TRUE(h.ready);
        ASSERT_EQ(h.grid->Columns(colGraphic - 1)->Field()->DataType(), ftGraphic);
        h.Key(Qt::Key_Home, Qt::ControlModifier);
        h.Key(Qt::Key_Down);
        for (int col = 1; col < c.col; ++col) h.Key(Qt::Key_Right);
        ASSERT_EQ(h.State(), QStringLiteral("recno=2 row=2 col=%1 state=browse").arg(c.col));
        {
            WhenModal<QDialog> answer(c.answer);
            c.open(h);
            EXPECT_EQ(answer.Shown, 1);
        }
        h.Key(Qt::Key_Down);
        EXPECT_EQ(h.State(), QStringLiteral("recno=3 row=3 col=%1 state=browse").arg(c.col));
        EXPECT_EQ(h.Row(20, c.column), c.stored);
        EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Fish 2");
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, FieldEditorsInGrid, BothEngines(), engineCaseName);
