// The record window alone over a real table cursor on small SQLite tables: fills, moves, capacity
// changes and new records at both ends of tables larger and smaller than the window, each step's window
// against a full SELECT of the file and its own Check(), and what each move says it did.
#include <gtest/gtest.h>

#include <memory>

#include "Connection.h"
#include "RecordWindow.h"
#include "TableCursor.h"
#include "TestDatabase.h"

namespace {
enum Op { First, Last, MoveBy, ToRecNo, Capacity, Insert, Append, Drop };

struct Step
{
    Op op;
    int arg;
    const char *window;    // record numbers, the current one in brackets, * a new record; flags; the count when known
    const char *move = "";  // what a move said it did
};

struct Case
{
    const char *name;
    int rows;
    std::vector<Step> steps;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Capacity 5 throughout, until a step changes it.
const Case cases[] = {
    {"LargerThanTheWindow", 12,
     {
         {First, 0, "[1] 2 3 4 5 bof"},
         {MoveBy, 4, "1 2 3 4 [5]", "scrolled 0, moved 4"},
         {MoveBy, 1, "2 3 4 5 [6]", "scrolled 1, moved 1"},
         {MoveBy, -6, "[1] 2 3 4 5 bof", "scrolled -1, moved -5"},  // past the first record
         {MoveBy, 100, "8 9 10 11 [12] eof count=12", "refilled, moved 11"},
         {ToRecNo, 3, "1 2 [3] 4 5 count=12", "refilled"},
         {ToRecNo, 10, "8 9 [10] 11 12 count=12", "refilled"},  // from the end
         {Capacity, 8, "5 6 7 8 9 [10] 11 12 count=12"},         // nothing after the last: more above
         {Capacity, 3, "8 9 [10] count=12"},
         {Append, 0, "11 12 [*] eof count=12"},
         {Drop, 0, "10 11 [12] count=12"},
         {Insert, 0, "10 11 [*] count=12"},                      // the last record drops out below
         {Drop, 0, "10 11 [12] count=12"},
     }},
    {"SmallerThanTheWindow", 3,
     {
         {First, 0, "[1] 2 3 bof count=3"},
         {MoveBy, 5, "1 2 [3] eof count=3", "scrolled 0, moved 2"},
         {MoveBy, -1, "1 [2] 3 count=3", "scrolled 0, moved -1"},
         {Last, 0, "1 2 [3] eof count=3"},
         {ToRecNo, 7, "1 2 [3] eof count=3", "refilled"},
         {Capacity, 8, "1 2 [3] eof count=3"},
         {Insert, 0, "1 2 [*] 3 count=3"},
         {Drop, 0, "1 2 [3] count=3"},
         {Capacity, 2, "2 [3] count=3"},
         {MoveBy, -5, "[1] 2 bof count=3", "refilled, moved -2"},  // the first record within the jump
     }},
    {"Empty", 0,
     {
         {First, 0, "bof eof count=0"},
         {MoveBy, 1, "bof eof count=0", "nothing, moved 0"},
         {Last, 0, "bof eof count=0"},
         {Append, 0, "[*] eof count=0"},
         {Drop, 0, "bof eof count=0"},
         {ToRecNo, 1, "bof eof count=0", "refilled"},
     }},
};

class WindowOverTable : public ::testing::Test
{
protected:
    explicit WindowOverTable(int rows)
        : db(TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(rows)),
          cursor(std::make_unique<TTableCursor>(TConnection::ForAlias("DBDEMOS"), "biolife.DB"))
    {
        window.SetCapacity(5);
        window.Open(cursor.get());
    }
    ~WindowOverTable() override
    {
        window.Close();
        cursor.reset();
    }

    // The window as the steps write it, with every buffer's species against the file's at its record
    // number, and what Check() finds.
    QString describe()
    {
        const QStringList file = db.Sqlite("SELECT \"Species No\" FROM \"biolife.DB\" ORDER BY 1").split('\n', Qt::SkipEmptyParts);
        QStringList out;
        for (int i = 0; i < window.Size(); ++i) {
            const TRecordBuffer &b = window[i];
            QString r = b.inserted ? QStringLiteral("*") : QString::number(b.recNo);
            if (!b.inserted && (b.recNo < 1 || b.recNo > file.size() || file[b.recNo - 1].toDouble() != b.values[0].toDouble()))
                r += QStringLiteral("(holds %1)").arg(b.values[0].toString());
            out << (i == window.Current() ? "[" + r + "]" : r);
        }
        if (window.Bof()) out << "bof";
        if (window.Eof()) out << "eof";
        if (window.KnownRecordCount() >= 0) out << QStringLiteral("count=%1").arg(window.KnownRecordCount());
        const QString broken = window.Check();
        if (!broken.isEmpty()) out << "broken: " + broken;
        return out.join(' ');
    }
    static QString said(const TWindowMove &m, bool withMoved)
    {
        static const char *const what[] = {"nothing", "scrolled", "refilled"};
        QString s = what[m.what];
        if (m.what == TWindowMove::Scrolled) s += QStringLiteral(" %1").arg(m.scrolled);
        if (withMoved) s += QStringLiteral(", moved %1").arg(m.moved);
        return s;
    }
    // A new record with this species number, written by the cursor as a post does.
    TCursorRow write(double species)
    {
        std::vector<QVariant> values(cursor->FieldDefs().Count());
        std::vector<bool> modified(values.size(), false);
        values[0] = species;
        modified[0] = true;
        return cursor->Insert(values, modified);
    }

    TestDatabase db;
    std::unique_ptr<TTableCursor> cursor;
    TRecordWindow window;
};

class RecordWindow : public WindowOverTable, public ::testing::WithParamInterface<Case>
{
protected:
    RecordWindow() : WindowOverTable(GetParam().rows) {}
};

class RecordWindowCommit : public WindowOverTable
{
protected:
    RecordWindowCommit() : WindowOverTable(12) {}
};
}  // namespace

TEST_P(RecordWindow, HoldsAtTheEnds)
{
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE(QStringLiteral("op %1 %2 from %3").arg(int(s.op)).arg(s.arg).arg(describe()).toStdString());
        QString move;
        switch (s.op) {
        case First: window.FillFromFirst(); break;
        case Last: window.FillFromLast(); break;
        case MoveBy: move = said(window.MoveBy(s.arg), true); break;
        case ToRecNo: move = said(window.MoveToRecNo(s.arg), false); break;
        case Capacity: window.SetCapacity(s.arg); break;
        case Insert: window.InsertBlank(); break;
        case Append: window.AppendBlank(); break;
        case Drop: window.ResyncAfterRemoval(window.DropInserted()); break;
        }
        EXPECT_EQ(describe(), s.window);
        EXPECT_EQ(move, s.move);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, RecordWindow, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A committed new record takes the number of its place at once, and the window agrees with the file
// before anything is re-read; placed, it stays on its row when its place is on screen, and the window
// moves to it when not. The known count follows.
TEST_F(RecordWindowCommit, PutsTheNewRecordInAtItsPlace)
{
    window.RecordCount();
    window.MoveToRecNo(5);
    ASSERT_EQ(describe(), "3 4 [5] 6 7 count=12");

    window.InsertBlank();
    TCommitPlace place = window.PutCommitted(write(45), true);
    EXPECT_TRUE(place.moved);
    EXPECT_EQ(describe(), "3 4 [5] 6 7 count=13");
    window.PlaceCommitted(place);
    EXPECT_EQ(describe(), "3 4 [5] 6 7 count=13");
    EXPECT_EQ(window[window.Current()].values[0].toDouble(), 45);

    window.InsertBlank();
    place = window.PutCommitted(write(5), true);
    window.PlaceCommitted(place);
    EXPECT_EQ(describe(), "[1] 2 3 4 5 count=14");
    EXPECT_EQ(window[window.Current()].values[0].toDouble(), 5);
}
