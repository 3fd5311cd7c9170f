// The memo and picture editors: the dialogs driven directly, the two functions through their modal
// loop, and the grid opening them on a species table and posting what they give back.
#include "FieldEditors.h"
#include "GridHarness.h"

#include <QBuffer>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QThreadPool>

namespace {

// Runs act on the first modal dialog of type D that shows, then closes it if act did not, so that a
// broken act fails the test instead of leaving it waiting in exec().
template <typename D>
class WhenModal
{
public:
    // Has to be made before the call that opens the dialog, because that call does not return
    // until the dialog has closed. The timer fires inside the dialog's own event loop, and act
    // runs from there while the caller is still blocked.
    explicit WhenModal(std::function<void(D *)> act) : act_(std::move(act))
    {
        // An interval of 0 fires on each turn of the event loop, so the dialog is found as soon as
        // it is the active modal widget.
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget());
            // No modal widget yet, or one of another type: the timer keeps running and looks again
            // on the next turn.
            if (!dialog) return;
            // Stopped before act runs, since act may turn the event loop itself (WaitUntil does).
            // A timer still running would come back in here and run act a second time on the same
            // dialog.
            timer_.stop();
            ++Shown;
            act_(dialog);
            // An ASSERT that fails in act returns from act alone, so control still gets here. The
            // dialog still exists even when act has closed it, as its exec() can return only after
            // this handler has. The -1 is neither Accepted nor Rejected.
            if (dialog->isVisible()) dialog->done(-1);
        });
        timer_.start();
    }
    // How many dialogs were answered: 0 when none of type D came up, otherwise 1, as the timer is
    // not started again. Tests check it after the blocking call, since a function that opened no
    // dialog could still give the expected result.
    int Shown = 0;

private:
    std::function<void(D *)> act_;
    // Destroyed with the object, which ends the polling. A dialog that opens after the scope has
    // closed is not answered by a leftover act.
    QTimer timer_;
};

void Click(QDialogButtonBox *buttons, QDialogButtonBox::StandardButton which)
{
    QAbstractButton *b = buttons->button(which);
    // Leaves Click only, not the test that called it: the caller goes on with the dialog still
    // open, and WhenModal closes it.
    ASSERT_TRUE(b) << "no such button";
    QTest::mouseClick(b, Qt::LeftButton);
}

// Typed at the end of the text; '\n' is the Return key.
void TypeAtEnd(QPlainTextEdit *editor, const QString &text)
{
    // Ctrl+End first, because the cursor of a newly filled editor need not be at the end. With an
    // empty text this just moves the cursor and types nothing.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    for (QChar c : text) {
        // Other characters go through toLatin1(), which gives 0 for anything outside Latin-1, so
        // the texts typed here have to stay within it.
        if (c == '\n') QTest::keyClick(editor, Qt::Key_Return);
        else QTest::keyClick(editor, c.toLatin1());
    }
}

QString Shown(const std::optional<QString> &s) { return s ? *s : QStringLiteral("<none>"); }
// Hex, so that zero bytes and control characters can be read in a failure message and cannot cut
// it short.
QString Shown(const std::optional<QByteArray> &b) { return b ? QString::fromLatin1(b->toHex()) : QStringLiteral("<none>"); }

// Where two texts of megabytes part, or "" when they are the same: a failure shows that, not them.
QString Difference(const std::optional<QString> &got, const std::optional<QString> &want)
{
    // Two missing values count as the same. If just one is missing there is no position to report,
    // so the message gives the first 40 characters of each side instead.
    if (!got || !want)
        return got.has_value() == want.has_value() ? QString() : "got " + Shown(got).left(40) + ", want " + Shown(want).left(40);
    if (*got == *want) return QString();
    // Ends at the first unequal character, or at the shorter length when one text is the start of
    // the other. For "abc" and "abcd" that is 3.
    qsizetype at = 0;
    while (at < got->size() && at < want->size() && got->at(at) == want->at(at)) ++at;
    // Forty characters, beginning 20 before the difference but not before the start of the text: a
    // difference at 5 shows characters 0 to 39, one at 100 shows 80 to 119. CR and LF are written
    // out, so a lost CR can be seen.
    const auto around = [at](const QString &s) {
        return s.mid(std::max<qsizetype>(0, at - 20), 40).replace('\r', "\\r").replace('\n', "\\n");
    };
    // The two excerpts go into one arg() call, which fills both places in a single pass. With
    // chained calls, a "%5" inside the first excerpt would be taken for the place of the second.
    return QStringLiteral("sizes %1 and %2, first difference at %3: got \"%4\", want \"%5\"")
        .arg(got->size()).arg(want->size()).arg(at).arg(around(*got), around(*want));
}

// Turns the event loop until done holds, for at most half a minute; whether it did.
bool WaitUntil(const std::function<bool()> &done)
{
    // 6000 waits of 5 ms make the half minute. The condition is tested before each wait, so one
    // that already holds returns without turning the event loop.
    for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(5);
    // Asked once more, for a condition that came true during the last wait.
    return done();
}

// A note of three megabytes with "\r\n" line ends: a megabyte of short lines, an empty line, a line
// of a megabyte without a break (every word of it different, LONGMIDDLE one of them), and a megabyte
// of lines with a no-break space; no line end at the end.
const QString &BigNote()
{
    // Built on the first call and shared by the tests after it. Callers that need a changed text
    // have to copy it first, since QString::replace works in place.
    static const QString note = [] {
        QString n;
        for (int i = 0; n.size() < 1'000'000; ++i) n += QStringLiteral("Line %1 of the first part, stripes.\r\n").arg(i);
        n += QStringLiteral("\r\n");
        // LONGMIDDLE takes the place of w9000, about 53,000 characters into the long line and so
        // far from both of its ends. It occurs once in the note, which the tests rely on when they
        // search for it or replace it.
        for (int i = 0; n.size() < 2'000'000; ++i) n += i == 9000 ? QStringLiteral("LONGMIDDLE ") : QStringLiteral("w%1 ").arg(i);
        n += QStringLiteral("\r\n");
        // QTextDocument::toPlainText turns a no-break space into an ordinary one. A result read
        // back that way would differ from the note in each of these lines.
        for (int i = 0; n.size() < 3'000'000; ++i) n += QStringLiteral("Line %1 of the last part,\u00a0no-break.\r\n").arg(i);
        return n + QStringLiteral("end of note");
    }();
    return note;
}

// Puts the editor's cursor just after the first occurrence of word.
void CursorAfter(QPlainTextEdit *editor, const QString &word)
{
    // The search starts at the top of the document, whatever the editor's cursor or selection is.
    // No match gives a null cursor, and the ASSERT below then leaves the editor's cursor where it
    // was.
    const QTextCursor found = editor->document()->find(word);
    ASSERT_FALSE(found.isNull()) << word.toStdString();
    QTextCursor cursor = editor->textCursor();
    // Setting the position without KeepAnchor drops any selection, so what is typed or pasted next
    // is inserted and replaces nothing.
    cursor.setPosition(found.selectionEnd());
    editor->setTextCursor(cursor);
}

// A PNG as Qt would not write it by default (no compression, a text chunk), so that bytes given back
// after a re-encoding would differ from the file's.
QByteArray Png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    // The painter is a temporary and ends with this statement, so the image is no longer being
    // painted on when it is saved. Yellow covers the top left quarter: for 2100 by 1000, the
    // pixels left of 1050 and above 500.
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::yellow);
    image.setText(QStringLiteral("Comment"), QStringLiteral("a test fish"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // For PNG, quality 100 means the least compression, so the size follows from the pixels: 2100
    // x 1000 x 4 bytes is about 8.4 million.
    image.save(&buffer, "PNG", 100);
    return bytes;
}

// Gives the path back so that a table of cases can create its files while it is being filled. As
// it returns a value it cannot use ASSERT, so a failed write is recorded and the path is returned
// all the same.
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
    // An unreadable file gives a marker instead of empty bytes, so it cannot pass for a file that
    // was written empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Bytes that no image reader takes, with the bytes a text write would mangle.
const QByteArray NotAPicture("not a picture\0\r\n\x1a\xff", 18);

// A scroll bar's maximum is above 0 when the content is larger than the viewport in that
// direction; either direction counts.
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
        // Each field is created with the table's own owner, and nothing here deletes it.
        TComponent *owner = table->Owner();
        const std::pair<TField *, const char *> fields[] = {
            {new TFloatField(owner), "Species No"}, {new TStringField(owner), "Category"},
            {new TStringField(owner), "Common_Name"}, {new TStringField(owner), "Species Name"},
            {new TFloatField(owner), "Length (cm)"}, {new TFloatField(owner), "Length_In"},
            {new TMemoField(owner), "Notes"}, {new TGraphicField(owner), "Graphic"},
        };
        for (const auto &[field, name] : fields) {
            field->FieldName = QString::fromLatin1(name);
            // The name is set first, so the table is not handed a field without one.
            field->SetDataSet(table);
        }
    };
    return setup;
}

// Adds nothing to its base: it gives these tests a suite name of their own, which the
// instantiation at the end of the file runs on both engines.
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
    // The sizes measured below are those of a laid-out window, so the test waits until it is
    // really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), "Notes");
    QPlainTextEdit *editor = d.findChild<QPlainTextEdit *>(QStringLiteral("memoText"));
    ASSERT_EQ(editor, d.Editor());
    EXPECT_EQ(editor->toPlainText(), paragraph);
    EXPECT_FALSE(editor->isReadOnly());
    EXPECT_EQ(d.Buttons()->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    const QFontMetrics fm(editor->font());
    // The document keeps its margin on the left and on the right, so it is taken off twice to get
    // the width that text can use.
    const int textWidth = editor->viewport()->width() - 2 * int(editor->document()->documentMargin());
    EXPECT_GE(textWidth, 60 * fm.averageCharWidth());
    // The upper limit goes with the line count below: at fewer than 80 average characters a line,
    // 280 characters need about four lines or more.
    EXPECT_LT(textWidth, 80 * fm.averageCharWidth());
    EXPECT_GE(editor->viewport()->height(), 16 * fm.lineSpacing());
    // One paragraph of 280 characters, on several lines.
    EXPECT_GT(editor->document()->firstBlock().layout()->lineCount(), 3);
    // Wrapping is display only; a line break put into the text would show as a second block.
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
        // What EditMemoText has to return. OK gives the text even when nothing was typed; Cancel
        // and the read-only Close give std::nullopt, which is not the same as an empty text.
        std::optional<QString> result;
        QDialogButtonBox::StandardButtons buttons;
    };
    const auto okCancel = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
    // The CR LF cases show the two forms of one text: "a\r\nb" is "a\nb" in the editor, and after
    // Return and c the result is "a\r\nb\r\nc", so the new line takes the line end the text
    // already used.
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
            // The keys are sent in the read-only case too: "xy" has to leave "note 2" as it was.
            TypeAtEnd(d->Editor(), c.typed);
            EXPECT_EQ(d->Editor()->toPlainText(), c.shown);
            Click(d->Buttons(), c.clicked);
        });
        // Blocks until the lambda above has clicked a button from inside the dialog's event loop.
        EXPECT_EQ(Shown(EditMemoText(nullptr, QStringLiteral("Notes"), c.text, c.readOnly)), Shown(c.result));
        EXPECT_EQ(answer.Shown, 1);
    }
}

TEST(MemoEditor, GivesBackANoteOfMegabytesExactly)
{
    const QString &note = BigNote();
    // Replaces in a copy; the shared note has to stay as it is for the later cases and tests.
    const auto replaced = [&](const QString &from, const QString &to) { return QString(note).replace(from, to); };
    struct Case
    {
        const char *name;
        bool whileLoading;  // acted on before the whole text is in
        std::function<void(TMemoDialog *)> act;
        std::optional<QString> result;
        // Cases that leave this out are closed with OK.
        QDialogButtonBox::StandardButton clicked = QDialogButtonBox::Ok;
    };
    const Case cases[] = {
        {"OK while the text is still loading", true, [](TMemoDialog *) {}, note},
        {"OK untouched", false, [](TMemoDialog *) {}, note},
        {"typed at the end", false, [](TMemoDialog *d) { TypeAtEnd(d->Editor(), " kept"); }, note + " kept"},
        {"a new line in the long line", false,
         [](TMemoDialog *d) {
             // The cursor ends up between the word and the space after it, so Return and x turn
             // "LONGMIDDLE " into "LONGMIDDLE", a line end and "x ". The line end comes back as CR
             // LF, like the others in the note.
             CursorAfter(d->Editor(), "LONGMIDDLE");
             QTest::keyClick(d->Editor(), Qt::Key_Return);
             QTest::keyClick(d->Editor(), Qt::Key_X);
         },
         replaced("LONGMIDDLE ", "LONGMIDDLE\r\nx ")},
        {"a word of the long line selected and replaced by a new line", false,
         [](TMemoDialog *d) {
             // The found word becomes the editor's selection, so Return replaces it. The space
             // that followed it stays, now at the start of the new line.
             d->Editor()->setTextCursor(d->Editor()->document()->find("LONGMIDDLE"));
             QTest::keyClick(d->Editor(), Qt::Key_Return);
         },
         replaced("LONGMIDDLE", "\r\n")},
        {"Return and Backspace: the text as it was, read back from the editor", false,
         [](TMemoDialog *d) {
             CursorAfter(d->Editor(), "w20000");
             QTest::keyClick(d->Editor(), Qt::Key_Return);
             QTest::keyClick(d->Editor(), Qt::Key_Backspace);
             // The text is the same again but the document counts as modified, which sets this
             // case apart from the untouched one: the result has to be exact even after an edit.
             EXPECT_TRUE(d->Editor()->document()->isModified());
         },
         note},
        {"undo goes back to the text given, and no further", false,
         [](TMemoDialog *d) {
             TypeAtEnd(d->Editor(), " gone");
             // More undos than the typing should need, as Qt joins characters typed in a row into
             // one step. If the loading had left undo steps of its own, the extra ones would take
             // away part of the note.
             for (int i = 0; i < 3; ++i) QTest::keyClick(d->Editor(), Qt::Key_Z, Qt::ControlModifier);
         },
         note},
        {"Cancel after typing", false, [](TMemoDialog *d) { TypeAtEnd(d->Editor(), " gone"); }, std::nullopt,
         QDialogButtonBox::Cancel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WhenModal<TMemoDialog> answer([&](TMemoDialog *d) {
            ASSERT_TRUE(d->Loading()) << "a note this long goes in over several turns of the event loop";
            EXPECT_TRUE(d->Editor()->isReadOnly()) << "nothing is typed into half a text";
            EXPECT_FALSE(d->findChild<QLabel *>(QStringLiteral("memoLoading"))->isHidden());
            if (!c.whileLoading) {
                // Turns the event loop from inside the dialog's loop, which lets the loading go on
                // while this handler waits.
                ASSERT_TRUE(WaitUntil([d] { return !d->Loading(); }));
                EXPECT_FALSE(d->Editor()->isReadOnly());
                EXPECT_TRUE(d->findChild<QLabel *>(QStringLiteral("memoLoading"))->isHidden());
            }
            c.act(d);
            Click(d->Buttons(), c.clicked);
            // OK pressed during the loading may close the dialog some turns later. Returning at
            // once would find it still visible, and WhenModal would then close it with -1 and
            // spoil the result.
            EXPECT_TRUE(WaitUntil([d] { return !d->isVisible(); }));
        });
        // Difference instead of a direct comparison, which would print both texts of three
        // megabytes on a failure.
        EXPECT_EQ(Difference(EditMemoText(nullptr, QStringLiteral("Notes"), note, false), c.result), "");
        EXPECT_EQ(answer.Shown, 1);
    }
}

TEST(MemoDialog, CopiesAndPastesANoteOfMegabytesAsItsText)
{
    const QString &note = BigNote();
    TMemoDialog d(nullptr, QStringLiteral("Notes"), note, false);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    ASSERT_TRUE(WaitUntil([&] { return !d.Loading(); }));
    QTest::keyClick(d.Editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(d.Editor(), Qt::Key_C, Qt::ControlModifier);
    // The clipboard carries the text with plain LF line ends, while Text() gives CR LF. The breaks
    // the editor puts into a long line for display must not show up in the copy.
    EXPECT_EQ(Difference(QGuiApplication::clipboard()->text(), QString(note).replace("\r\n", "\n")), "");
    // Pasted into the long line, the copy's line ends stay line ends.
    CursorAfter(d.Editor(), "LONGMIDDLE");
    // CursorAfter has dropped the Ctrl+A selection; with it still in place, the paste would
    // replace the whole text instead of adding to it.
    QTest::keyClick(d.Editor(), Qt::Key_V, Qt::ControlModifier);
    // replace() does not search what it has just put in, so the LONGMIDDLE inside the inserted
    // note is left alone and the expected text holds the note exactly twice.
    EXPECT_EQ(Difference(d.Text(), QString(note).replace("LONGMIDDLE", "LONGMIDDLE" + note)), "");
}

TEST(MemoDialog, BackspaceAndDeleteAtTheBreaksOfALongLineTakeOneCharacter)
{
    // A line of 20,000 characters, every word different, and no line end: the editor shows it in
    // blocks of its own, whose breaks are nothing to the text.
    QString line;
    for (int i = 0; line.size() < 20'000; ++i) line += QStringLiteral("w%1 ").arg(i);
    TMemoDialog d(nullptr, QStringLiteral("Notes"), line, false);
    // The dialog is not shown in this test: the loading runs from the event loop and the keys go
    // straight to the editor.
    ASSERT_TRUE(WaitUntil([&] { return !d.Loading(); }));  // in one slice, unless the machine is busy
    QPlainTextEdit *editor = d.Editor();
    ASSERT_GT(editor->document()->blockCount(), 2) << "no breaks to test at";
    QTextDocument *doc = editor->document();
    const int blocks = doc->blockCount();
    // Starts at 1, as the first block has no break before it.
    for (int n = 1; n < blocks; ++n) {
        // Where block n begins in the line. Every word is different, so the block's text is found
        // at its own place. Positions in the document run ahead of this, as each break before the
        // block counts as one: block 1 starts at document position at + 1.
        const qsizetype at = line.indexOf(doc->findBlockByNumber(n).text());
        SCOPED_TRACE(at);
        ASSERT_GT(at, 0);
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(doc->findBlockByNumber(n).position());
        editor->setTextCursor(cursor);
        // At the start of a block, a plain editor would just join it to the one before and leave
        // the text unchanged. Here the character before the break, at - 1, has to go.
        QTest::keyClick(editor, Qt::Key_Backspace);
        EXPECT_EQ(Difference(d.Text(), QString(line).remove(at - 1, 1)), "");
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);

        // The end of the block before, on the other side of the same break. Delete has to take the
        // first character of block n, which is at in the line.
        cursor.setPosition(doc->findBlockByNumber(n).position() - 1);
        editor->setTextCursor(cursor);
        QTest::keyClick(editor, Qt::Key_Delete);
        EXPECT_EQ(Difference(d.Text(), QString(line).remove(at, 1)), "");
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        // Undo has to restore the display breaks as well as the text, since the next round looks
        // up its block by number.
        EXPECT_EQ(doc->blockCount(), blocks);
        EXPECT_EQ(Difference(d.Text(), line), "");
    }
}

TEST(MemoEditor, ClosesAtOnceWhileTheTextIsStillLoading)
{
    struct Case
    {
        const char *name;
        bool readOnly;
        std::function<void(TMemoDialog *)> close;
    } cases[] = {
        {"Esc", false, [](TMemoDialog *d) { QTest::keyClick(d->Editor(), Qt::Key_Escape); }},
        {"Cancel", false, [](TMemoDialog *d) { Click(d->Buttons(), QDialogButtonBox::Cancel); }},
        {"the window's close button", false, [](TMemoDialog *d) { d->close(); }},
        {"read-only: Close", true, [](TMemoDialog *d) { Click(d->Buttons(), QDialogButtonBox::Close); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WhenModal<TMemoDialog> answer([&](TMemoDialog *d) {
            ASSERT_TRUE(d->Loading());
            c.close(d);
            // Checked with no wait, unlike OK during the loading: these ways out need no text and
            // may not wait for the rest of it.
            EXPECT_FALSE(d->isVisible());
        });
        EXPECT_EQ(Shown(EditMemoText(nullptr, QStringLiteral("Notes"), BigNote(), c.readOnly)), "<none>");
        EXPECT_EQ(answer.Shown, 1);
    }
}

// ---- picture ------------------------------------------------------------------------------------

TEST(PictureDialog, ShowsThePictureAtItsSizeOrSaysWhyNot)
{
    struct Case
    {
        const char *name;
        // The PNG cut to 40 bytes keeps its signature (8 bytes) and its header chunk (25), so its
        // size can still be read but its pixels cannot. It has to be reported like bytes that are
        // no picture at all.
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
        // A label without a pixmap gives a null one, whose size is 0 by 0. That is why the table
        // says QSize(0, 0): a default QSize is -1 by -1.
        EXPECT_EQ(view->pixmap().size(), c.picture);
        EXPECT_EQ(view->text(), c.text);
        EXPECT_EQ(Scrolls(d), c.scrolls);
        if (!c.scrolls) {
            EXPECT_TRUE(d.Scroll()->viewport()->rect().contains(view->geometry())) << "shown whole";
        }
        // Saving depends on there being bytes, not on their being a picture: a value that cannot
        // be shown can still be saved to a file.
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
        // Compares the beginning only, as the message for a missing file goes on after the colon
        // with the reason. For a load that works the prefix is empty and this proves nothing; the
        // next line checks that there is no message.
        EXPECT_EQ(d.Message().left(c.message.size()), c.message);
        EXPECT_EQ(d.Message().isEmpty(), c.loaded);
        EXPECT_EQ(d.Loaded(), c.loaded);
        EXPECT_EQ(Shown(d.Result()), Shown(c.loaded ? std::optional(png) : std::nullopt));
        // A failed load leaves the earlier picture in place, both the bytes and what is shown.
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
        // The old file holds 4000 bytes, more than the small PNG written over it, so anything left
        // of it after the new content would show in the comparison.
        QString path;
        bool saved;
    } cases[] = {
        {"bytes that are no picture, to a new file", NotAPicture, dir.filePath("value.bin"), true},
        {"a PNG over a longer file", Png(4, 3), Write(dir, "old.png", QByteArray(4000, 'x')), true},
        {"into a missing folder", Png(4, 3), dir.filePath("missing/fish.png"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Opened read-only, which does not prevent saving to a file.
        TPictureDialog d(nullptr, QStringLiteral("Graphic"), c.data, true);
        EXPECT_EQ(d.SaveTo(c.path), c.saved);
        if (c.saved) {
            EXPECT_EQ(d.Message(), "");
            EXPECT_EQ(Read(c.path).toHex(), c.data.toHex());
        } else {
            EXPECT_TRUE(d.Message().startsWith("Could not write " + c.path + ": ")) << d.Message().toStdString();
            // The missing folder is not created either, so nothing is left at the path.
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
        // Unlike the memo, OK without a change gives no result: EditPicture returns bytes only
        // when a file was loaded and then accepted.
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
            // A read-only dialog has no Load button at all, rather than a disabled one.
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

// A picture of more pixels than are decoded at once (8 MB, as Png writes it), yellow at the top left.
const QByteArray &BigPng()
{
    // Encoded once and shared, as several tests use it.
    static const QByteArray png = Png(2100, 1000);
    return png;
}

TEST(PictureDialog, ShowsABigPictureOnceDecodedAndSavesItAsStored)
{
    QTemporaryDir dir;
    TPictureDialog d(nullptr, QStringLiteral("Graphic"), BigPng(), false);
    EXPECT_TRUE(d.Decoding());
    EXPECT_EQ(d.View()->text(), TPictureDialog::LoadingText());
    EXPECT_TRUE(d.View()->pixmap().isNull());
    EXPECT_TRUE(d.SaveButton()->isEnabled());
    // Compared again once the picture is in: the window has its final size from the start and must
    // not jump when the decode ends.
    const QSize sized = d.size();  // for the picture, from its header
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QString path = dir.filePath("saved.png");
    EXPECT_TRUE(d.SaveTo(path)) << d.Message().toStdString();
    // A plain comparison inside EXPECT_TRUE, so that a failure does not print eight megabytes.
    EXPECT_TRUE(Read(path) == BigPng());

    ASSERT_TRUE(WaitUntil([&] { return !d.Decoding(); }));
    const QImage shown = d.View()->pixmap().toImage();
    EXPECT_EQ(shown.size(), QSize(2100, 1000));
    // One point inside the yellow quarter, which ends at 1050 by 500, and below it one far
    // outside, to show that the pixels themselves arrived and not just the size.
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::yellow));
    EXPECT_EQ(shown.pixelColor(2000, 900), QColor(Qt::darkCyan));
    EXPECT_EQ(d.View()->text(), "");
    // Waited for, because the scroll bars may get their range a little after the picture is set.
    EXPECT_TRUE(WaitUntil([&] { return Scrolls(d); }));
    EXPECT_EQ(d.size(), sized);
    EXPECT_TRUE(d.Data() == BigPng());
    // Showing the stored value is not a load, so there is still nothing to give back.
    EXPECT_EQ(Shown(d.Result()), "<none>");
}

TEST(PictureDialog, TakesABigFileOnceItDecodes)
{
    QTemporaryDir dir;
    const QByteArray before = Png(37, 23);
    struct Case
    {
        const char *name;
        QString path;
        bool taken;
    } cases[] = {
        {"a big PNG", Write(dir, "big.png", BigPng()), true},
        {"a big PNG cut short after its header", Write(dir, "cut.png", BigPng().left(200'000)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPictureDialog d(nullptr, QStringLiteral("Graphic"), before, false);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QAbstractButton *ok = d.Buttons()->button(QDialogButtonBox::Ok);
        // The cut file keeps its first 200,000 bytes, so its header is whole and it is accepted at
        // first, just like the good one. The decode is what tells them apart.
        EXPECT_TRUE(d.LoadFrom(c.path)) << "taken on its header's word";
        EXPECT_TRUE(d.Decoding());
        // Otherwise OK could accept a file that turns out later to be no picture.
        EXPECT_FALSE(ok->isEnabled()) << "OK waits for the decode";
        ASSERT_TRUE(WaitUntil([&] { return !d.Decoding(); }));
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(d.Loaded(), c.taken);
        // When the decode fails, the dialog goes back to the value it had before, and OK is
        // enabled again for it.
        EXPECT_TRUE(d.Data() == (c.taken ? Read(c.path) : before));
        EXPECT_EQ(Shown(d.Result()), Shown(c.taken ? std::optional(Read(c.path)) : std::nullopt));
        EXPECT_EQ(d.View()->pixmap().size(), c.taken ? QSize(2100, 1000) : QSize(37, 23));
        const QString message = c.taken ? QString() : c.path + " is not a picture Shoal can read.";
        EXPECT_EQ(d.Message(), message);
        auto *box = d.findChild<QMessageBox *>();
        // The refusal comes after LoadFrom has returned true, so the dialog itself has to report
        // it, in a box. A file that was taken leaves none on view.
        EXPECT_EQ(box && box->isVisible(), !c.taken);
        if (box) {
            EXPECT_EQ(box->text(), message);
            box->close();
        }
    }
}

TEST(PictureDialog, ClosesAtOnceWhileDecoding)
{
    struct Case
    {
        const char *name;
        std::function<void(TPictureDialog &)> close;
    } cases[] = {
        {"Esc", [](TPictureDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Cancel", [](TPictureDialog &d) { Click(d.Buttons(), QDialogButtonBox::Cancel); }},
        {"the window's close button", [](TPictureDialog &d) { d.close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            TPictureDialog d(nullptr, QStringLiteral("Graphic"), BigPng(), false);
            d.show();
            ASSERT_TRUE(d.Decoding());
            c.close(d);
            EXPECT_FALSE(d.isVisible());
            EXPECT_EQ(d.result(), QDialog::Rejected);
        }
        // The decode ends after its window has gone, and tells no one.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers whatever the decode posted as it ended. There is nothing left to check by then:
        // the test passes if handling it does not touch the destroyed dialog.
        QCoreApplication::processEvents();
    }
}

// ---- from the grid --------------------------------------------------------------------------------

TEST_P(FieldEditorsInGrid, WhatTheEditorGivesIsPostedOnLeavingTheRow)
{
    QTemporaryDir dir;
    const QByteArray png = Png(20, 10);
    const QString file = Write(dir, "fish.png", png);
    // SQLite's hex() gives capitals and the server's encode() small letters, so upper() brings
    // both to the form of the expected value.
    const QString graphicHex = engine() == Engine::SQLite ? QStringLiteral("hex(\"Graphic\")")
                                                          : QStringLiteral("upper(encode(\"Graphic\", 'hex'))");
    struct Case
    {
        const char *name;
        int col;
        // Does not return until the dialog has closed, so the answer has to be armed before it is
        // called.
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
             // CellRect is in device pixels and QTest takes logical ones: at a ratio of 2, a
             // centre at 300 is clicked at 150.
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
        // A new grid and table for each case, so what one case posts is not seen by the next.
        GridHarness h(WithPersistentFields(), engine());
        ASSERT_TRUE(h.ready);
        ASSERT_EQ(h.grid->Columns(colGraphic - 1)->Field()->DataType(), ftGraphic);
        h.Key(Qt::Key_Home, Qt::ControlModifier);
        h.Key(Qt::Key_Down);
        // Ctrl+Home has put the cursor in column 1, so column n takes n - 1 steps.
        for (int col = 1; col < c.col; ++col) h.Key(Qt::Key_Right);
        ASSERT_EQ(h.State(), QStringLiteral("recno=2 row=2 col=%1 state=browse").arg(c.col));
        {
            // Waits for any QDialog; the case's own answer checks that it is the right kind.
            WhenModal<QDialog> answer(c.answer);
            c.open(h);
            EXPECT_EQ(answer.Shown, 1);
        }
        // Leaving the row is what posts the edit. After Cancel there is nothing to post, and the
        // stored note has to be unchanged.
        h.Key(Qt::Key_Down);
        EXPECT_EQ(h.State(), QStringLiteral("recno=3 row=3 col=%1 state=browse").arg(c.col));
        EXPECT_EQ(h.Row(20, c.column), c.stored);
        EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Fish 2");
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

TEST_P(FieldEditorsInGrid, ANoteOfMegabytesIsWrittenOnlyWhenEdited)
{
    // Species 20's note: 2^17 lines of "Spots and stripes\n" (each replace doubles the x's), then
    // "end": 2.4 million characters, in SQL that both engines read (the sqlite3 command drops a CR in
    // a literal).
    QString lines = QStringLiteral("'x'");
    // Each round wraps the expression so far in another replace, which doubles the x's: 1, 2, 4
    // and so on to 131,072 after 17 rounds. The SQL stays short while the value it makes is
    // megabytes long.
    for (int i = 0; i < 17; ++i) lines = QStringLiteral("replace(%1, 'x', 'xx')").arg(lines);
    GridSetup setup = WithPersistentFields();
    setup.sql += QStringLiteral("UPDATE \"biolife.DB\" SET \"Notes\" = replace(%1, 'x', 'Spots and stripes\n') || 'end'"
                                " WHERE \"Species No\" = 20;\n")
                     .arg(lines);
    // The length counts the line ends too; then what follows the lines.
    const QString stored = QStringLiteral("length(\"Notes\"), substr(\"Notes\", 2359297)");
    struct Case
    {
        const char *name;
        QString typed;
        // OK on an untouched note must not even put the record into edit; typing must.
        const char *state;  // after OK
        QString row;        // the note's length and end, after Down
    } cases[] = {
        {"OK untouched", "", "browse", "2359299|end"},
        {"typed at the end, OK", " kept", "edit", "2359304|end kept"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(setup, engine());
        ASSERT_TRUE(h.ready);
        h.Key(Qt::Key_Home, Qt::ControlModifier);
        h.Key(Qt::Key_Down);
        for (int col = 1; col < colNotes; ++col) h.Key(Qt::Key_Right);
        {
            WhenModal<TMemoDialog> answer([&](TMemoDialog *d) {
                // The editor is read-only until the whole note is in, so keys sent sooner would be
                // lost.
                ASSERT_TRUE(WaitUntil([d] { return !d->Loading(); }));
                TypeAtEnd(d->Editor(), c.typed);
                Click(d->Buttons(), QDialogButtonBox::Ok);
                EXPECT_TRUE(WaitUntil([d] { return !d->isVisible(); }));
            });
            h.Key(Qt::Key_Return);
            EXPECT_EQ(answer.Shown, 1);
        }
        EXPECT_EQ(h.State(), At(2, 2, colNotes, c.state));
        h.Key(Qt::Key_Down);
        EXPECT_EQ(h.State(), At(3, 3, colNotes));
        // The length also shows that the note's LF line ends stayed LF: turned into CR LF, they
        // would add 131,072 characters.
        EXPECT_EQ(h.Row(20, stored), c.row);
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

// Runs the TEST_P cases once for each engine. The plain TEST cases above use no database and run
// once.
INSTANTIATE_TEST_SUITE_P(Engines, FieldEditorsInGrid, BothEngines(), engineCaseName);
