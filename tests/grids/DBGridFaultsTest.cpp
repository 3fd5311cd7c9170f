// Faults that once slipped through: each test keeps one from coming back.
#include <gtest/gtest.h>

#include <QPainter>

#include "GridHarness.h"

namespace {
class DBGridFaults : public OnEngine<>
{
};
}

TEST_P(DBGridFaults, AnErrorWhilePaintingLeavesEditsOnTheCurrentRecord)
{
    GridHarness h(engine());
    bool raised = false;
    h.grid->OnDrawColumnCell = [&](TObject *, const TRect &, int, TColumn *, TGridDrawState) {
        if (!raised && h.table->RecNo() == 3) {
            raised = true;
            throw EDatabaseError("painting failed");
        }
    };
    h.Viewport()->repaint();
    QApplication::processEvents();  // the error is reported after the paint
    ASSERT_TRUE(raised);
    h.Key(Qt::Key_Right);
    h.Key(Qt::Key_Right);  // Common_Name of record 1
    h.Key(Qt::Key_F2);
    h.Type("!");
    h.Key(Qt::Key_Down);
    EXPECT_EQ(h.Sql("SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" IN (10, 30) ORDER BY 1"),
              "Fish 1!\nFish 3");
}

TEST_P(DBGridFaults, AClickWhileInsertingLandsOnTheRecordClicked)
{
    GridHarness h(engine());
    h.Key(Qt::Key_Down);
    h.Key(Qt::Key_Down);
    h.Key(Qt::Key_Insert);  // at record 3: the rows below move down one
    ASSERT_EQ(h.table->RecNo(), -1);
    h.Click(2, 5);  // shows record 4 (key 40) while the new row stands at row 3
    EXPECT_EQ(h.State(), "recno=4 row=4 col=2 state=browse");
    EXPECT_EQ(h.table->FieldByName("Species No")->AsString(), "40");
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridFaults, BothEngines(), engineCaseName);

// Pixels of a fixed window: SQLite only.
TEST(DBGridPaintFaults, DrawingOnThePainterFromTheHandlerIsNotPaintedOver)
{
    GridHarness h;
    h.button->Widget()->setFocus(Qt::OtherFocusReason);
    h.grid->OnDrawColumnCell = [&](TObject *, const TRect &r, int, TColumn *, TGridDrawState) {
        h.grid->Canvas->Painter()->fillRect(r, Qt::red);
    };
    h.Viewport()->repaint();
    const QImage image = h.Viewport()->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(h.grid->CellRect(2, 2).center())), QColor(Qt::red));
}
