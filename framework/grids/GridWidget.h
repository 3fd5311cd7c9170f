/*
 * Forwards Qt's paint, key, mouse, wheel, focus and scroll events to the one TDBGrid it was given.
 * Qt counts in logical pixels and the grid in device pixels, so positions pass through toDevice on
 * the way in, and a cell's position comes back through toLogical. What the grid does with an event
 * mostly runs inside CallGuarded, which returns here even when the grid's code raised.
 */
#pragma once
// Qt's side of the grid, used by DBGrid.cpp only.
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "CellEditor.h"
#include "DBGrid.h"
#include "Forms.h"

// Qt's side of the grid: hands paint, keyboard, mouse and scroll bar events to TDBGrid in device
// pixels, and keeps no state of its own.
class GridWidget : public QAbstractScrollArea
{
public:
    explicit GridWidget(TDBGrid *grid) : grid_(grid)
    {
        setFocusPolicy(Qt::StrongFocus);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Qt no longer clears the viewport before a paint, so grid_->paint has to cover the whole
        // clip itself or old pixels stay.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        // actionTriggered comes before the bar's value changes: sliderPosition() already holds the
        // new position while value() still holds the old one.
        connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
            CallGuarded([&] { grid_->scrollAction(action, verticalScrollBar()->sliderPosition()); });
        });
        // valueChanged also fires when code sets the bar, so horizontalScroll runs then as well.
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [this](int value) { CallGuarded([&] { grid_->horizontalScroll(value); }); });
    }

    qreal dpr() const { return devicePixelRatioF(); }
    // Halves round away from zero: at a ratio of 1.5, logical 5 gives 7.5 and so 8, and
    // toLogical(8) gives 5.33 and so 5 again.
    int toDevice(qreal logical) const { return int(std::lround(logical * dpr())); }
    int toLogical(int device) const { return int(std::lround(device / dpr())); }
    QSize deviceSize() const { return QSize(toDevice(viewport()->width()), toDevice(viewport()->height())); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(viewport());
        // One painter unit is one device pixel.
        painter.scale(1 / dpr(), 1 / dpr());
        const QRect clip(toDevice(event->rect().x()), toDevice(event->rect().y()), toDevice(event->rect().width()),
                         toDevice(event->rect().height()));
        CallGuarded([&] { grid_->paint(painter, clip); }, true);
    }

    void keyPressEvent(QKeyEvent *e) override
    {
        // Shift+F10 opens the context menu as the Menu key does, which Qt leaves to the widget.
        if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier) {
            // The position can stay empty, because contextMenuEvent works out its own for the
            // Keyboard reason.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos(), e->modifiers());
            contextMenuEvent(&menu);
            return;
        }
        CallGuarded([&] { grid_->keyDown(e->key(), e->modifiers(), e->text()); });
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton) return;
        setFocus(Qt::MouseFocusReason);
        CallGuarded([&] { grid_->mouseDown(toDevice(e->position().x()), toDevice(e->position().y()), false); });
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton) return;
        CallGuarded([&] { grid_->mouseDown(toDevice(e->position().x()), toDevice(e->position().y()), true); });
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        const int x = toDevice(e->position().x()), y = toDevice(e->position().y());
        if (e->buttons() & Qt::LeftButton) {
            CallGuarded([&] { grid_->mouseDrag(x); });
        } else {
            viewport()->setCursor(grid_->Header().CursorAt(x, y));
        }
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const int x = toDevice(e->position().x()), y = toDevice(e->position().y());
        // A release of another button is passed on too, with false, unlike a press, which stops
        // here.
        CallGuarded([&] { grid_->mouseUp(x, y, e->button() == Qt::LeftButton); });
    }

    void contextMenuEvent(QContextMenuEvent *e) override
    {
        // From the viewport, like the mouse events; from the keyboard, at the current cell.
        QPoint at = e->pos();
        if (e->reason() == QContextMenuEvent::Keyboard) {
            const TRect cell = grid_->CellRect(grid_->Col(), grid_->Row());
            // Logical, because mapToGlobal below needs that; the grid gets the point converted
            // back to device pixels.
            at = QPoint(toLogical(cell.center().x()), toLogical(cell.center().y()));
        }
        CallGuarded([&] { grid_->contextMenu(toDevice(at.x()), toDevice(at.y()), viewport()->mapToGlobal(at)); });
    }

    void wheelEvent(QWheelEvent *e) override
    {
        // Fine wheels and touchpads send less than a notch of 120 at a time, so the rest is kept:
        // 50, 50, 50 gives no step, no step, then one step with 30 left. Division truncates
        // towards zero, so scrolling the other way works alike.
        wheelAngle_ += e->angleDelta().y();
        const int steps = wheelAngle_ / 120;
        wheelAngle_ -= steps * 120;
        if (steps) CallGuarded([&] { grid_->wheel(steps); });
    }

    void resizeEvent(QResizeEvent *e) override
    {
        QAbstractScrollArea::resizeEvent(e);
        CallGuarded([&] { grid_->updateRowCount(); });
    }

    void focusInEvent(QFocusEvent *e) override
    {
        QAbstractScrollArea::focusInEvent(e);
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent *e) override
    {
        QAbstractScrollArea::focusOutEvent(e);
        viewport()->update();
        if (LeftForAnotherControl(e)) CallGuarded([&] { grid_->focusLost(); });
    }

    bool focusNextPrevChild(bool next) override
    {
        bool handled = true;  // a Tab that raised stays in the grid
        CallGuarded([&] { handled = grid_->tabKey(next); });
        // Only when the grid declines the Tab does Qt move the focus to the next control.
        return handled || QAbstractScrollArea::focusNextPrevChild(next);
    }

private:
    TDBGrid *grid_;
    int wheelAngle_ = 0;
};
