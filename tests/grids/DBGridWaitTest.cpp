// Waiting for the database with the window alive: a statement held on purpose (the fault cursor) or a
// lock that another program holds. Meanwhile the window repaints, the keys typed are kept and applied
// in order when the answer is in, the strip says what is waited for after a moment, and Cancel, Esc or
// a close stop the wait with the window and the database as they were.
#include <gtest/gtest.h>

#include <QPushButton>

#include "GridHarness.h"
#include "WaitBar.h"

namespace {
// Runs fn once, ms from now, from the event loop: inside the wait that the next action begins.
void During(int ms, std::function<void()> fn) { QTimer::singleShot(ms, qApp, std::move(fn)); }

TWaitBar *waitBar(GridHarness &h) { return h.View()->findChild<TWaitBar *>(QStringLiteral("waitBar")); }
QString stripText(GridHarness &h) { return waitBar(h) ? waitBar(h)->Text() : QString(); }

// Lets the event loop carry out what the end of a wait put off (the held input).
void settle()
{
    for (int i = 0; i < 5; ++i) QTest::qWait(1);
}

struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

GridSetup withFaults(int rows)
{
    GridSetup setup;
    setup.sql = TestDatabase::SpeciesRows(rows);
    setup.faultTable = true;
    return setup;
}

class DBGridWait : public OnEngine<>
{
};
}

TEST_P(DBGridWait, TheWindowPaintsAndKeepsTheKeysTypedUntilTheAnswerIsIn)
{
    GridHarness h(withFaults(50), engine());
    ASSERT_TRUE(h.ready);
    PaintCounter painted;
    h.Viewport()->installEventFilter(&painted);
    h.Faults()->HoldAt(1);  // Ctrl+End's first statement
    QString early, strip;
    bool busyPointer = false;
    int paintsBefore = 0, paintsDuring = 0;
    During(50, [&] {
        EXPECT_TRUE(h.Faults()->Cursor->Holding);
        early = stripText(h);  // not yet: a short wait shows nothing
        paintsBefore = painted.paints;
        h.Viewport()->update();
        h.Key(Qt::Key_Up);
        h.Key(Qt::Key_Up);
        h.Key(Qt::Key_Right);
    });
    During(400, [&] {
        strip = stripText(h);
        busyPointer = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        paintsDuring = painted.paints;
        h.Faults()->Cursor->Release();
    });
    h.Key(Qt::Key_End, Qt::ControlModifier);
    settle();
    EXPECT_EQ(h.State(), At(48, h.grid->VisibleRowCount() - 2, 2));  // the last record, then Up, Up, Right
    EXPECT_EQ(early, QString());
    EXPECT_TRUE(strip.startsWith("Waiting for the database... DBDEMOS (database ")) << strip.toStdString();
    EXPECT_TRUE(busyPointer);
    EXPECT_GT(paintsDuring, paintsBefore);
    EXPECT_EQ(stripText(h), QString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(h.Errors, QStringList());
    EXPECT_EQ(h.Check(), "");
}

// Cancel and Esc, during a post held after its write began: the edit stays with its text, nothing is
// written, and the next post works.
TEST_P(DBGridWait, ACancelledPostWritesNothingAndKeepsTheEdit)
{
    for (const bool byEsc : {false, true}) {
        SCOPED_TRACE(byEsc ? "Esc" : "Cancel");
        GridHarness h(withFaults(5), engine());
        const QString before = h.Dump();
        Goto(h, colCommonName, 2);
        h.Type("Typed");
        h.Faults()->HoldAt(3);  // BEGIN, the UPDATE prepared, the UPDATE run: held
        bool held = false;
        During(300, [&] {
            held = h.Faults()->Cursor->Holding;
            if (byEsc) h.Key(Qt::Key_Escape);
            else QTest::mouseClick(waitBar(h)->findChild<QPushButton *>(QStringLiteral("waitCancel")), Qt::LeftButton);
        });
        h.Key(Qt::Key_Down);
        settle();
        EXPECT_TRUE(held);
        EXPECT_EQ(h.Errors, QStringList{"Cannot post the record: cancelled; nothing was written"});
        EXPECT_EQ(h.State(), At(2, 2, colCommonName, "edit") + " editor=Typed");  // still open, as typed
        EXPECT_EQ(h.Dump(), before);
        h.Key(Qt::Key_Down);
        EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Typed");
        EXPECT_EQ(h.State(), At(3, 3, colCommonName));
        EXPECT_EQ(h.Check(), "");
    }
}

// Said in the strip rather than in a box to dismiss, when nothing else takes the report.
TEST_P(DBGridWait, ACancelledReadIsSaidInTheStrip)
{
    GridHarness h(withFaults(50), engine());
    Application->OnException = nullptr;
    h.Faults()->HoldAt(1);
    During(300, [&] { h.Key(Qt::Key_Escape); });
    h.Key(Qt::Key_End, Qt::ControlModifier);
    settle();
    EXPECT_EQ(stripText(h), "Table biolife.DB cannot be read: cancelled.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(h.State(), At(1, 1, 1));
}

// A close during a wait cancels it, then closes as usual: what was typed is posted first.
TEST_P(DBGridWait, AClosePostsWhatWasTypedAndCloses)
{
    GridHarness h(withFaults(5), engine());
    Goto(h, colCommonName, 2);
    h.Type("Closing");
    h.Faults()->HoldAt(1);  // the post that Ctrl+End makes first
    During(300, [&] { h.form->Widget()->close(); });
    h.Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(h.form->Widget()->isVisible());  // the close waits for the action it cancelled
    settle();
    EXPECT_EQ(h.Errors, QStringList{"Cannot post the record: cancelled; nothing was written"});
    EXPECT_FALSE(h.form->Widget()->isVisible());
    EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Closing");
}

// A real wait: a write that another program's lock holds up (for up to the alias's minute), stopped
// by Cancel rather than by the timeout; the lock then goes, and the post lands.
TEST_P(DBGridWait, CancelStopsAWriteWaitingForAnotherProgramsLock)
{
    GridSetup setup;
    setup.extraIni = "busy_timeout=60000\n";
    GridHarness h(setup, engine());
    Goto(h, colCommonName, 2);
    h.Type("Mine");
    {
        OutsideTransaction other(h, h.server ? "BEGIN; SELECT 1 FROM \"biolife.DB\" WHERE \"Species No\" = 20 FOR UPDATE;"
                                             : "BEGIN IMMEDIATE;");
        During(400, [&] { h.Key(Qt::Key_Escape); });
        h.Key(Qt::Key_Down);
        settle();
        EXPECT_EQ(h.Errors, QStringList{"Cannot post the record: cancelled; nothing was written"});
        EXPECT_EQ(h.State(), At(2, 2, colCommonName, "edit") + " editor=Mine");
    }
    h.Key(Qt::Key_Down);
    EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Mine");
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridWait, BothEngines(), engineCaseName);

// Another short wait right after a cancelled step (a paint's count, the idle check) neither hides nor
// replaces what the strip says of the cancel.
TEST(WaitBar, ACancelledStepsMessageOutlastsAShortWaitAfterIt)
{
    QWidget parent;
    parent.resize(400, 200);
    parent.show();
    TWaitBar bar(&parent);
    bar.SayCancelled(QStringLiteral("Table biolife.DB cannot be read: cancelled."));
    bar.ShowWait(QStringLiteral("DBDEMOS"), [] {});
    EXPECT_EQ(bar.Text(), "Waiting for the database... DBDEMOS");
    bar.HideWait();
    EXPECT_EQ(bar.Text(), "Table biolife.DB cannot be read: cancelled.");
    // Once its time is up, a wait's end hides the strip.
    bar.ShowWait(QStringLiteral("DBDEMOS"), [] {});
    QTest::qWait(TWaitBar::SayForMs + 100);
    bar.HideWait();
    EXPECT_EQ(bar.Text(), "");
}
