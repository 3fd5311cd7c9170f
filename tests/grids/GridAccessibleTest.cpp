// What assistive technology reads from the grid: a table over the records on screen, its column
// headers and cells, the current cell as the focus, and the events a screen reader speaks after each
// move. Qt sends accessibility events only while the platform says accessibility is on, which only
// its private interface can make the offscreen platform say: the event cases need grids_tests to
// link Qt6::GuiPrivate (package qt6-base-private-dev) and are skipped without it.
// tests/e2e/accessibility_atspi.sh hears the same events over AT-SPI.
#include <QAccessible>

#if __has_include(<qpa/qplatformaccessibility.h>)
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#define SHOAL_TEST_ACCESSIBILITY_EVENTS 1
#endif

#include "GridAccessible.h"
#include "GridHarness.h"

namespace {

constexpr int kColumns = 8;  // the species table's fields

// A grid on the species table and its accessible interface, as a screen reader's bridge finds it:
// through Qt's accessibility, from the grid's widget.
struct AccessibleGrid
{
    explicit AccessibleGrid(const GridSetup &setup = GridSetup()) : h(std::make_unique<GridHarness>(setup))
    {
        iface = QAccessible::queryAccessibleInterface(h->grid->Widget());
        table = iface ? iface->tableInterface() : nullptr;
    }
    AccessibleGrid(const AccessibleGrid &) = delete;
    AccessibleGrid &operator=(const AccessibleGrid &) = delete;

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { h->Key(key, modifiers); }

    // What a cell should read, in table coordinates, with the titles and the indicator shown (row -1:
    // the titles).
    QString cellText(int row, int column) const { return h->grid->CellText(column + 1, row + 1); }
    // Where a cell is on the screen, in Qt's logical pixels.
    QRect cellRect(int row, int column) const
    {
        const TRect r = h->grid->CellRect(column + 1, row + 1);
        if (r.isEmpty()) return QRect();
        const qreal dpr = h->grid->Widget()->devicePixelRatioF();
        const QPoint origin = h->Viewport()->mapToGlobal(QPoint(0, 0));
        const QPoint topLeft(qRound(r.left() / dpr), qRound(r.top() / dpr));
        const QPoint end(qRound((r.left() + r.width()) / dpr), qRound((r.top() + r.height()) / dpr));
        return QRect(origin + topLeft, origin + end - QPoint(1, 1));
    }
    int currentRow() const { return h->grid->Row() - 1; }
    int currentColumn() const { return h->grid->Col() - 1; }

    std::unique_ptr<GridHarness> h;
    QAccessibleInterface *iface = nullptr;
    QAccessibleTableInterface *table = nullptr;
};

GridSetup Rows(int n)
{
    GridSetup setup;
    setup.sql = TestDatabase::SpeciesRows(n);
    return setup;
}

}  // namespace

TEST(GridAccessible, IsATableOfTheRecordsOnScreenWithTheColumnTitlesAsHeaders)
{
    AccessibleGrid a;
    ASSERT_TRUE(a.h->ready);
    ASSERT_NE(a.iface, nullptr);
    ASSERT_NE(a.table, nullptr) << "the grid's widget has no table interface";
    EXPECT_EQ(a.iface->role(), QAccessible::Table);
    EXPECT_EQ(a.table->columnCount(), kColumns);
    const int rows = a.h->grid->DataLink()->RecordCount();
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(a.table->rowCount(), rows);
    // The titles first, then the cells row by row, as QTableView lays out its children.
    EXPECT_EQ(a.iface->childCount(), (rows + 1) * kColumns);

    const QStringList titles = {"Species No", "Category",  "Common_Name", "Species Name",
                                "Length (cm)", "Length_In", "Notes",       "Graphic"};
    for (int c = 0; c < kColumns; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(a.table->columnDescription(c), titles[c]);
        QAccessibleInterface *header = a.iface->child(c);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(header->text(QAccessible::Name), titles[c]);
        // Each cell names its column's header: that same header object.
        const QList<QAccessibleInterface *> headers = a.table->cellAt(0, c)->tableCellInterface()->columnHeaderCells();
        ASSERT_EQ(headers.size(), 1);
        EXPECT_EQ(headers[0], header);
    }

    const QRect viewport(a.h->Viewport()->mapToGlobal(QPoint(0, 0)), a.h->Viewport()->size());
    int offscreen = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            SCOPED_TRACE(QStringLiteral("row %1 column %2").arg(r).arg(c).toStdString());
            QAccessibleInterface *cell = a.table->cellAt(r, c);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->role(), QAccessible::Cell);
            EXPECT_EQ(cell->text(QAccessible::Name), a.cellText(r, c));
            EXPECT_EQ(cell->rect(), a.cellRect(r, c));
            EXPECT_EQ(cell->parent(), a.iface);
            EXPECT_EQ(cell->tableCellInterface()->table(), a.iface);
            EXPECT_EQ(cell->tableCellInterface()->rowIndex(), r);
            EXPECT_EQ(cell->tableCellInterface()->columnIndex(), c);
            // One object per cell: asked again, by position or by child index, it is the same one.
            const int index = (r + 1) * kColumns + c;
            EXPECT_EQ(a.iface->child(index), cell);
            EXPECT_EQ(a.iface->indexOfChild(cell), index);
            EXPECT_EQ(a.table->cellAt(r, c), cell);
            const bool shown = viewport.intersects(a.cellRect(r, c));
            EXPECT_EQ(cell->state().offscreen, !shown);
            if (!shown) ++offscreen;
            // A screen reader's pointer over the middle of a shown cell finds that cell.
            const QPoint middle = a.cellRect(r, c).center();
            if (shown && viewport.contains(middle)) {
                EXPECT_EQ(a.iface->childAt(middle.x(), middle.y()), cell);
            }
        }
    }
    EXPECT_EQ(a.cellText(0, 2), "Fish 1");  // the cells read the records, not something empty
    EXPECT_EQ(a.table->cellAt(rows, 0), nullptr);
    EXPECT_EQ(a.table->cellAt(0, kColumns), nullptr);
    EXPECT_EQ(a.iface->child(a.iface->childCount()), nullptr);
    EXPECT_GT(offscreen, 0) << "the grid is narrower than its columns: the last ones are out of view";
}

TEST(GridAccessible, IsNamedByTheFormOrElseByItsComponentName)
{
    AccessibleGrid a;
    ASSERT_NE(a.iface, nullptr);
    a.h->grid->SetName(QStringLiteral("DBGrid1"));
    EXPECT_EQ(a.iface->text(QAccessible::Name), "DBGrid1");
    a.h->grid->Widget()->setAccessibleName(QStringLiteral("Species"));
    EXPECT_EQ(a.iface->text(QAccessible::Name), "Species");
}

// Each keystroke moves the current cell; the table's focus child, the one a screen reader's bridge
// asks for when the grid takes the focus, is the new current cell, focused and selected.
TEST(GridAccessible, TheFocusChildFollowsTheCurrentCell)
{
    const struct { const char *name; Qt::Key key; Qt::KeyboardModifiers modifiers; } steps[] = {
        {"Down", Qt::Key_Down, Qt::NoModifier},
        {"Right", Qt::Key_Right, Qt::NoModifier},
        {"Right again", Qt::Key_Right, Qt::NoModifier},
        {"Down again", Qt::Key_Down, Qt::NoModifier},
        {"Left", Qt::Key_Left, Qt::NoModifier},
        {"Up", Qt::Key_Up, Qt::NoModifier},
        {"End: the last column, scrolled into view", Qt::Key_End, Qt::NoModifier},
        {"Tab on the last column: the next record's first column", Qt::Key_Tab, Qt::NoModifier},
        {"Shift+Tab back to the last column of the record above", Qt::Key_Tab, Qt::ShiftModifier},
    };
    AccessibleGrid a;
    ASSERT_TRUE(a.h->ready);
    ASSERT_NE(a.table, nullptr);
    QAccessibleInterface *focus = a.iface->focusChild();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus, a.table->cellAt(0, 0));
    EXPECT_EQ(focus->text(QAccessible::Name), "10");

    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const QString before = a.h->State();
        a.key(step.key, step.modifiers);
        ASSERT_NE(a.h->State(), before) << "the step does not move the current cell";
        const int row = a.currentRow(), column = a.currentColumn();
        QAccessibleInterface *current = a.table->cellAt(row, column);
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(a.iface->focusChild(), current);
        EXPECT_EQ(current->text(QAccessible::Name), a.cellText(row, column));
        EXPECT_TRUE(current->state().focused);
        EXPECT_TRUE(current->state().selected);
        EXPECT_FALSE(current->state().offscreen);
        EXPECT_TRUE(current->tableCellInterface()->isSelected());
        EXPECT_EQ(a.table->selectedCellCount(), 1);
        EXPECT_EQ(a.table->selectedCells().value(0), current);
        // Only the current cell is focused: here the cell of the same column in another row.
        QAccessibleInterface *other = a.table->cellAt(row == 0 ? 1 : 0, column);
        EXPECT_FALSE(other->state().focused);
        EXPECT_FALSE(other->state().selected);
    }
    EXPECT_EQ(a.h->Errors.join('\n'), "");
}

// A screen reader keeps the objects it was given. While the window stays, a cell is the same object;
// once the window has moved, the old cells say they are gone, and the row's new cell reads the
// record that is there now.
TEST(GridAccessible, CellsStayWhileTheWindowStaysAndAreMadeAnewWhenItMoves)
{
    AccessibleGrid a(Rows(200));
    ASSERT_TRUE(a.h->ready);
    ASSERT_NE(a.table, nullptr);
    const int rows = a.table->rowCount();
    ASSERT_EQ(rows, a.h->grid->VisibleRowCount());
    QAccessibleInterface *first = a.table->cellAt(0, 2);
    const QAccessible::Id firstId = QAccessible::uniqueId(first);
    EXPECT_EQ(first->text(QAccessible::Name), "Fish 1");
    const QAccessible::Id headerId = QAccessible::uniqueId(a.iface->child(2));

    a.key(Qt::Key_Down);
    a.key(Qt::Key_Up);
    EXPECT_EQ(QAccessible::uniqueId(a.table->cellAt(0, 2)), firstId);

    a.key(Qt::Key_PageDown);
    ASSERT_GT(a.h->table->RecNo(), rows);
    QAccessibleInterface *old = QAccessible::accessibleInterface(firstId);
    EXPECT_TRUE(!old || !old->isValid()) << "a cell made for the first screen is still valid on the second";
    if (old) {
        EXPECT_EQ(old->text(QAccessible::Name), "");
        EXPECT_EQ(a.iface->indexOfChild(old), -1);
    }
    QAccessibleInterface *top = a.table->cellAt(0, 2);
    ASSERT_NE(top, nullptr);
    EXPECT_NE(QAccessible::uniqueId(top), firstId);
    EXPECT_TRUE(top->isValid());
    EXPECT_EQ(top->text(QAccessible::Name), a.cellText(0, 2));
    EXPECT_NE(top->text(QAccessible::Name), "Fish 1");
    EXPECT_EQ(a.iface->focusChild()->text(QAccessible::Name), a.cellText(a.currentRow(), a.currentColumn()));
    // The headers do not depend on the records shown.
    EXPECT_EQ(QAccessible::uniqueId(a.iface->child(2)), headerId);

    // A record appended at the end is a row of its own, empty, until it goes again.
    a.key(Qt::Key_End, Qt::ControlModifier);
    a.key(Qt::Key_Down);
    ASSERT_EQ(a.h->table->State(), dsInsert);
    EXPECT_EQ(a.table->rowCount(), rows);
    EXPECT_EQ(a.iface->focusChild()->text(QAccessible::Name), "");
    EXPECT_EQ(a.table->cellAt(rows - 2, 0)->text(QAccessible::Name), "2000");
    a.key(Qt::Key_Up);
    EXPECT_EQ(a.iface->focusChild()->text(QAccessible::Name), "2000");
    EXPECT_EQ(a.h->Errors.join('\n'), "");
}

// Without titles there are no header cells; without the indicator the data columns start at the
// left edge. The table's columns are the data columns either way.
TEST(GridAccessible, TitlesAndIndicatorOffOnlyDropTheHeaders)
{
    GridSetup setup;
    setup.beforeLoaded = [](TDBGrid *g) {
        g->Options >> dgTitles >> dgIndicator;
    };
    AccessibleGrid a(setup);
    ASSERT_TRUE(a.h->ready);
    ASSERT_NE(a.table, nullptr);
    EXPECT_EQ(a.table->columnCount(), kColumns);
    EXPECT_EQ(a.iface->childCount(), a.table->rowCount() * kColumns);
    EXPECT_EQ(a.iface->child(0), a.table->cellAt(0, 0));
    EXPECT_EQ(a.iface->child(0)->role(), QAccessible::Cell);
    EXPECT_TRUE(a.table->cellAt(0, 0)->tableCellInterface()->columnHeaderCells().isEmpty());
    EXPECT_EQ(a.table->columnDescription(1), "Category");
    // Grid row 0 and column 0 are the first record's first field now.
    EXPECT_EQ(a.table->cellAt(0, 0)->text(QAccessible::Name), a.h->grid->CellText(0, 0));
    EXPECT_EQ(a.table->cellAt(0, 0)->text(QAccessible::Name), "10");
    a.key(Qt::Key_Right);
    EXPECT_EQ(a.iface->focusChild()->text(QAccessible::Name), "Cat1");
}

// ---- the events a screen reader speaks ------------------------------------------------------------
#ifdef SHOAL_TEST_ACCESSIBILITY_EVENTS

namespace {

// An accessibility event about the grid, as it was when sent (the interfaces may be gone since).
struct Seen
{
    QAccessible::Event type;
    int child;
    QString name;  // of the interface the event names
    QAccessible::Role role = QAccessible::NoRole;
};
QObject *watched = nullptr;
std::vector<Seen> seen;

void recordEvent(QAccessibleEvent *event)
{
    if (!watched || event->object() != watched) return;
    Seen s{event->type(), event->child(), QString()};
    if (event->type() != QAccessible::TableModelChanged) {
        if (QAccessibleInterface *iface = event->accessibleInterface()) {
            s.name = iface->text(QAccessible::Name);
            s.role = iface->role();
        }
    }
    seen.push_back(s);
}

std::vector<Seen> seenOf(QAccessible::Event type)
{
    std::vector<Seen> out;
    for (const Seen &s : seen)
        if (s.type == type) out.push_back(s);
    return out;
}

// Accessibility on, as when a screen reader runs, with the events about the grid kept in seen instead
// of going to the platform.
struct Listening
{
    explicit Listening(const GridSetup &setup = GridSetup())
    {
        QAccessible::installUpdateHandler(recordEvent);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        grid = std::make_unique<AccessibleGrid>(setup);
        watched = grid->h->grid->Widget();
        settle();
        seen.clear();
    }
    ~Listening()
    {
        grid.reset();
        watched = nullptr;
        seen.clear();
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    Listening(const Listening &) = delete;
    Listening &operator=(const Listening &) = delete;

    // Moves are told once they have settled, from the event loop.
    static void settle() { QCoreApplication::processEvents(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        grid->key(key, modifiers);
        settle();
    }

    std::unique_ptr<AccessibleGrid> grid;
};

}  // namespace

// After each keystroke one focus event names the new cell, after a selection event naming it too, as
// QTableView tells its moves.
TEST(GridAccessibleEvents, EachMoveIsOneFocusEventNamingTheNewCell)
{
    const struct { const char *name; Qt::Key key; Qt::KeyboardModifiers modifiers; } steps[] = {
        {"Down", Qt::Key_Down, Qt::NoModifier},
        {"Right", Qt::Key_Right, Qt::NoModifier},
        {"Right again", Qt::Key_Right, Qt::NoModifier},
        {"Down again", Qt::Key_Down, Qt::NoModifier},
        {"Up", Qt::Key_Up, Qt::NoModifier},
        {"End", Qt::Key_End, Qt::NoModifier},
        {"Tab on the last column: row and column move, told once", Qt::Key_Tab, Qt::NoModifier},
    };
    Listening l;
    AccessibleGrid &a = *l.grid;
    ASSERT_TRUE(a.h->ready);
    ASSERT_TRUE(QAccessible::isActive());
    ASSERT_TRUE(a.h->grid->Widget()->hasFocus());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        l.key(step.key, step.modifiers);
        const int row = a.currentRow(), column = a.currentColumn();
        const QString text = a.cellText(row, column);
        const std::vector<Seen> focus = seenOf(QAccessible::Focus);
        ASSERT_EQ(focus.size(), 1u);
        EXPECT_EQ(focus[0].child, (row + 1) * kColumns + column);
        EXPECT_EQ(focus[0].name, text);
        EXPECT_EQ(focus[0].role, QAccessible::Cell);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back().type, QAccessible::Focus);
        EXPECT_EQ(seen[seen.size() - 2].type, QAccessible::Selection);
        EXPECT_EQ(seen[seen.size() - 2].name, text);
        EXPECT_EQ(seenOf(QAccessible::TableModelChanged).size(), 0u) << "the window did not move";
        seen.clear();
    }
    EXPECT_EQ(a.h->Errors.join('\n'), "");
}

// A move that scrolls the window first tells a model reset and deletes the old cells.
TEST(GridAccessibleEvents, AMoveThatScrollsTheWindowResetsTheTableFirst)
{
    Listening l(Rows(200));
    AccessibleGrid &a = *l.grid;
    ASSERT_TRUE(a.h->ready);
    const QAccessible::Id firstId = QAccessible::uniqueId(a.table->cellAt(0, 0));
    const QAccessible::Id headerId = QAccessible::uniqueId(a.iface->child(0));
    l.key(Qt::Key_PageDown);
    ASSERT_EQ(seenOf(QAccessible::TableModelChanged).size(), 1u);
    EXPECT_EQ(seen.front().type, QAccessible::TableModelChanged);
    EXPECT_EQ(seen.back().type, QAccessible::Focus);
    EXPECT_EQ(seen.back().name, a.cellText(a.currentRow(), a.currentColumn()));
    EXPECT_EQ(QAccessible::accessibleInterface(firstId), nullptr);
    EXPECT_EQ(QAccessible::uniqueId(a.iface->child(0)), headerId) << "a column header is the same object";
}

// The focus event is the keyboard focus: a move made while another control has it (the program
// moving the record) is a selection only.
TEST(GridAccessibleEvents, AMoveWhileTheGridHasNoFocusIsASelectionOnly)
{
    Listening l;
    AccessibleGrid &a = *l.grid;
    ASSERT_TRUE(a.h->ready);
    a.h->button->Widget()->setFocus(Qt::OtherFocusReason);
    Listening::settle();
    ASSERT_FALSE(a.h->grid->Widget()->hasFocus());
    seen.clear();
    a.h->table->Next();
    Listening::settle();
    EXPECT_EQ(seenOf(QAccessible::Focus).size(), 0u);
    const std::vector<Seen> selections = seenOf(QAccessible::Selection);
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].name, "20");
}

#else

TEST(GridAccessibleEvents, NeedAccessibilitySwitchedOn)
{
    GTEST_SKIP() << "grids_tests is built without Qt6::GuiPrivate, so accessibility cannot be switched on";
}

#endif
