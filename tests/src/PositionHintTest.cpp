// The grid's hint names the current cell after every pointer movement.
#include <QApplication>
#include <QMouseEvent>

#include "Form1Fixture.h"

class PositionHint : public Form1Test
{
protected:
    PositionHint() : Form1Test(TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(60)) {}
    void SetUp() override
    {
        Form1Test::SetUp();
        grid->SetBounds(grid->Left(), grid->Top(), grid->Width(), 800);  // room for more than 21 rows
        QApplication::processEvents();
    }
    QString hintAfterMove(QPoint at = QPoint(60, 40))
    {
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        return grid->Hint;
    }
    void key(Qt::Key k, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(view, &press);
        }
    }
};

TEST_F(PositionHint, NamesTheCurrentCellInGridCoordinates)
{
    ASSERT_GE(grid->VisibleRowCount(), 22);
    EXPECT_EQ(grid->Hint, "");  // nothing before the pointer moves
    EXPECT_EQ(hintAfterMove(), "Position : 1-th Row, 1-th Column.");
    key(Qt::Key_Down);
    EXPECT_EQ(grid->Hint, "Position : 1-th Row, 1-th Column.");  // keys alone change nothing
    EXPECT_EQ(hintAfterMove(), "Position : 2-th Row, 1-th Column.");
    key(Qt::Key_Down, 19);
    EXPECT_EQ(hintAfterMove(), "Position : 21-th Row, 1-th Column.");
    // The pointer over the first row still reports the current one.
    key(Qt::Key_Up, 16);
    EXPECT_EQ(hintAfterMove(grid->CellRect(1, 1).center()), "Position : 5-th Row, 1-th Column.");
}

TEST_F(PositionHint, CountsColumnsScrolledOutOfView)
{
    grid->SetBounds(grid->Left(), grid->Top(), 400, 300);
    QApplication::processEvents();
    key(Qt::Key_End);
    ASSERT_GT(grid->LeftCol(), 1);  // the first columns are out of view
    EXPECT_EQ(hintAfterMove(), "Position : 1-th Row, 8-th Column.");
}

TEST_F(PositionHint, RowCountsFromTheTopmostDisplayedRecord)
{
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(view, &end);
    EXPECT_EQ(hintAfterMove(), QStringLiteral("Position : %1-th Row, 1-th Column.").arg(grid->VisibleRowCount()));
    key(Qt::Key_PageUp);  // one row above the window: the current record becomes the top one
    ASSERT_EQ(Form1->Table1->RecNo(), 60 - grid->VisibleRowCount());
    EXPECT_EQ(hintAfterMove(), "Position : 1-th Row, 1-th Column.");
}
