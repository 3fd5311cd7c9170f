#include "GridAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <cmath>

#include "DBGrid.h"
#include "DataSet.h"

// The table covers the record window, not the whole dataset: a grid holds only the records on screen,
// and a table of a million rows must not make a million cells. Table row r is grid row r plus the
// title row, table column c is grid column c plus the indicator column. Children are laid out as
// QTableView's are: the column headers first (when titles show), then the cells row by row.
//
// Cells are positional: the cell at (row, column) reads whatever record stands in that row now, and
// keeps its id while the window stays where it is. When the window moves or changes shape, the cells
// made before are no longer valid (a screen reader never holds an id that silently means another
// record), new ones are made when asked for, and the next announcement tells a model reset and
// deletes the old ones: never while an interface may be in a caller's hands. Column headers stay.

namespace {

class GridTable;

// What the cells stand for: the first record of the window, the numbers of rows and columns.
struct WindowShape
{
    int top = 0, rows = 0, columns = 0, titles = 0;
    bool operator==(const WindowShape &) const = default;
};

// The widgets that are grids' views, and their grids. An entry goes with its widget.
QHash<const QObject *, TDBGrid *> &gridWidgets()
{
    static QHash<const QObject *, TDBGrid *> widgets;
    return widgets;
}

// One cell, or (row -1) the header of a column. Holds no data: everything is read from the grid
// when asked.
class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    GridCell(GridTable *table, const WindowShape &shape, int row, int column)
        : table_(table), shape_(shape), row_(row), column_(column)
    {
    }

    bool isHeader() const { return row_ < 0; }

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return isHeader() ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // A header is no cell of the table's rows, as in QTableView.
        if (t == QAccessible::TableCellInterface && !isHeader()) return static_cast<QAccessibleTableCellInterface *>(this);
        return nullptr;
    }

    bool isSelected() const override;
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override;

private:
    GridTable *table_;  // deletes its cells before it goes
    WindowShape shape_;  // of the window it was made in
    int row_, column_;
};

class GridTable : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    GridTable(QWidget *widget, TDBGrid *grid) : QAccessibleWidget(widget, QAccessible::Table), grid_(grid) {}
    ~GridTable() override { dropCells(true); }

    // Null once the widget is going.
    TDBGrid *grid() const { return isValid() ? grid_ : nullptr; }
    QWidget *viewport() const
    {
        auto *area = qobject_cast<QAbstractScrollArea *>(widget());
        return area ? area->viewport() : widget();
    }
    int titleRows() const { return grid_->Header().Visible() ? 1 : 0; }
    int indicatorCols() const { return grid_->Options.Contains(dgIndicator) ? 1 : 0; }

    // The current cell in table coordinates; false without one (no columns, no records).
    bool current(int *row, int *column) const
    {
        TDBGrid *g = grid();
        if (!g) return false;
        *row = g->Row() - titleRows();
        *column = g->Col() - indicatorCols();
        return *row >= 0 && *row < rowCount() && *column >= 0 && *column < columnCount();
    }
    bool isCurrent(int row, int column) const
    {
        int r, c;
        return current(&r, &c) && r == row && c == column;
    }
    // The current cell's child index, or -1.
    int currentChild() const
    {
        int r, c;
        return current(&r, &c) ? (r + titleRows()) * columnCount() + c : -1;
    }

    // A grid rectangle (device pixels of the viewport) in global logical coordinates.
    QRect toGlobal(const TRect &device) const
    {
        if (device.isEmpty()) return QRect();
        const qreal dpr = widget()->devicePixelRatioF();
        const auto logical = [dpr](int v) { return int(std::lround(v / dpr)); };
        const int left = logical(device.x()), top = logical(device.y());
        const QPoint origin = viewport()->mapToGlobal(QPoint(0, 0));
        return QRect(origin + QPoint(left, top),
                     QSize(logical(device.x() + device.width()) - left, logical(device.y() + device.height()) - top));
    }
    QRect viewportOnScreen() const { return QRect(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size()); }

    WindowShape shape() const
    {
        WindowShape s;
        TDBGrid *g = grid();
        if (!g) return s;
        const TDataSet *ds = g->DataSource() ? g->DataSource()->DataSet() : nullptr;
        if (ds && ds->Active()) {
            // A record being inserted has no number: its place in the window tells it apart.
            s.top = ds->RecNo() > 0 ? ds->RecNo() - ds->CurrentRecord() : -1 - ds->CurrentRecord();
        }
        s.rows = rowCount();
        s.columns = columnCount();
        s.titles = titleRows();
        return s;
    }

    // Called from the event loop after moves: tells what changed since the last time.
    void announce()
    {
        announcePending_ = false;
        if (!grid()) return;
        const WindowShape now = shape();
        if (shapeKnown_ && now != announcedShape_) {
            dropCells(false);  // Qt calls modelChange only while accessibility is active
            QAccessibleTableModelChangeEvent reset(widget(), QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&reset);
        }
        announcedShape_ = now;
        shapeKnown_ = true;
        const int index = currentChild();
        if (index < 0) return;
        // As QTableView: the selection first, then the focus (which a screen reader speaks).
        QAccessibleEvent selection(widget(), QAccessible::Selection);
        selection.setChild(index);
        QAccessible::updateAccessibility(&selection);
        if (widget()->hasFocus()) {
            QAccessibleEvent focus(widget(), QAccessible::Focus);
            focus.setChild(index);
            QAccessible::updateAccessibility(&focus);
        }
    }
    // Several moves in one go (Tab to the next row moves row and column) are told once, after the
    // grid has settled: the in-place editor is hidden and the focus is back on the grid by then.
    void scheduleAnnounce()
    {
        if (announcePending_) return;
        announcePending_ = true;
        QMetaObject::invokeMethod(
            widget(),
            [w = widget()] {
                if (auto *table = dynamic_cast<GridTable *>(QAccessible::queryAccessibleInterface(w))) table->announce();
            },
            Qt::QueuedConnection);
    }

    // The cell (row -1: the column's header), made on first use and kept while the window stays.
    QAccessibleInterface *cell(int row, int column) const
    {
        if (!grid() || column < 0 || column >= columnCount() || row >= rowCount() || row < -titleRows()) return nullptr;
        const auto key = qMakePair(row, column);
        if (QAccessible::Id id = cells_.value(key)) {
            QAccessibleInterface *iface = QAccessible::accessibleInterface(id);
            if (iface && iface->isValid()) return iface;
            if (iface) stale_ << id;  // made for another window: deleted at the next announcement
        }
        auto *iface = new GridCell(const_cast<GridTable *>(this), shape(), row, column);
        cells_.insert(key, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }
    // Deletes the cells made for another window (all: every cell), once no caller can hold them.
    void dropCells(bool all)
    {
        QList<QAccessible::Id> gone = stale_;
        stale_.clear();
        for (auto it = cells_.begin(); it != cells_.end();) {
            QAccessibleInterface *iface = QAccessible::accessibleInterface(it.value());
            if (!all && iface && iface->isValid()) {
                ++it;
                continue;
            }
            gone << it.value();
            it = cells_.erase(it);
        }
        for (QAccessible::Id id : gone) QAccessible::deleteAccessibleInterface(id);
    }

    // QAccessibleInterface
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        // The form may name the grid for people (accessibleName); else it is known by its component name.
        if (t == QAccessible::Name && s.isEmpty() && grid()) s = grid()->Name();
        return s;
    }
    int childCount() const override { return grid() ? (rowCount() + titleRows()) * columnCount() : 0; }
    QAccessibleInterface *child(int index) const override
    {
        const int columns = columnCount();
        if (!grid() || index < 0 || index >= childCount() || columns == 0) return nullptr;
        return cell(index / columns - titleRows(), index % columns);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *c = dynamic_cast<const GridCell *>(child);
        if (!c || !grid() || c->table() != this || !c->isValid()) return -1;
        return (c->rowIndex() + titleRows()) * columnCount() + c->columnIndex();
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        TDBGrid *g = grid();
        if (!g) return nullptr;
        const QPoint local = viewport()->mapFromGlobal(QPoint(x, y));
        const qreal dpr = widget()->devicePixelRatioF();
        const QPoint at = g->CellAt(int(std::lround(local.x() * dpr)), int(std::lround(local.y() * dpr)));
        if (at.x() < 0) return nullptr;
        return cell(at.y() - titleRows(), at.x() - indicatorCols());
    }
    QAccessibleInterface *focusChild() const override
    {
        if (!grid()) return nullptr;
        // The in-place editor, while it has the focus; else the current cell.
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus != widget() && widget()->isAncestorOf(focus)) return QAccessible::queryAccessibleInterface(focus);
        int r, c;
        return current(&r, &c) ? cell(r, c) : nullptr;
    }

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override { return row < 0 ? nullptr : cell(row, column); }
    int selectedCellCount() const override { return int(selectedCells().size()); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        // The grid selects the current cell, or the current row under dgRowSelect.
        QList<QAccessibleInterface *> cells;
        int r, c;
        if (!current(&r, &c)) return cells;
        if (!grid()->Options.Contains(dgRowSelect)) return {cell(r, c)};
        for (int i = 0; i < columnCount(); ++i) cells << cell(r, i);
        return cells;
    }
    QString columnDescription(int column) const override
    {
        return grid() ? grid()->Header().Title(column) : QString();
    }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return grid() ? grid()->ColumnCount() : 0; }
    int rowCount() const override
    {
        TDBGrid *g = grid();
        return g && g->DataLink()->Active() && g->ColumnCount() > 0 ? g->DataLink()->RecordCount() : 0;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        int r, c;
        if (grid() && grid()->Options.Contains(dgRowSelect) && current(&r, &c)) return {r};
        return {};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    // The selection follows the current cell only: moving it is the user's, with keys or mouse.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override { dropCells(false); }

private:
    TDBGrid *grid_;
    mutable QHash<QPair<int, int>, QAccessible::Id> cells_;
    mutable QList<QAccessible::Id> stale_;
    WindowShape announcedShape_;
    bool shapeKnown_ = false;
    bool announcePending_ = false;
};

bool GridCell::isValid() const
{
    if (!table_->grid()) return false;
    const WindowShape now = table_->shape();
    // A header stands for its column whatever records are shown.
    if (isHeader()) return now.titles == shape_.titles && now.columns == shape_.columns && column_ < now.columns;
    return now == shape_ && row_ < now.rows && column_ < now.columns;
}

QWindow *GridCell::window() const { return table_->window(); }
QAccessibleInterface *GridCell::parent() const { return table_; }
QAccessibleInterface *GridCell::table() const { return table_; }

QString GridCell::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid()) return QString();
    TDBGrid *g = table_->grid();
    if (isHeader()) return g->Header().Title(column_);
    return g->CellText(column_ + table_->indicatorCols(), row_ + table_->titleRows());
}

QRect GridCell::rect() const
{
    if (!isValid()) return QRect();
    TDBGrid *g = table_->grid();
    if (isHeader()) return table_->toGlobal(g->Header().TitleRect(column_));
    return table_->toGlobal(g->CellRect(column_ + table_->indicatorCols(), row_ + table_->titleRows()));
}

QAccessible::State GridCell::state() const
{
    QAccessible::State st;
    if (!isValid()) {
        st.invalid = true;
        return st;
    }
    const QRect r = rect();
    if (r.isEmpty() || !table_->viewportOnScreen().intersects(r)) st.invisible = st.offscreen = true;
    if (isHeader()) return st;
    st.focusable = st.selectable = true;
    if (table_->isCurrent(row_, column_)) st.focused = true;
    if (isSelected()) st.selected = true;
    return st;
}

bool GridCell::isSelected() const
{
    if (isHeader() || !isValid()) return false;
    if (table_->grid()->Options.Contains(dgRowSelect)) return table_->isRowSelected(row_);
    return table_->isCurrent(row_, column_);
}

QList<QAccessibleInterface *> GridCell::columnHeaderCells() const
{
    if (isHeader() || !isValid() || table_->titleRows() == 0) return {};
    return {table_->cell(-1, column_)};
}

QAccessibleInterface *gridFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    TDBGrid *grid = gridWidgets().value(object);
    return grid ? new GridTable(static_cast<QWidget *>(object), grid) : nullptr;
}

GridTable *tableOf(TDBGrid *grid)
{
    QWidget *widget = grid ? grid->Widget() : nullptr;
    if (!widget || !gridWidgets().contains(widget)) return nullptr;
    return dynamic_cast<GridTable *>(QAccessible::queryAccessibleInterface(widget));
}

}  // namespace

void InstallGridAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    (void)installed;
}

void RegisterGridWidget(QWidget *widget, TDBGrid *grid)
{
    InstallGridAccessibility();
    if (gridWidgets().contains(widget)) return;
    gridWidgets().insert(widget, grid);
    QObject::connect(widget, &QObject::destroyed, [](QObject *gone) { gridWidgets().remove(gone); });
    // Qt asks for a widget's interface as soon as something happens to it (a parent set) and keeps
    // the first answer: one made before this registration is the plain scroll area's, so it goes.
    // Qt asks the factory installed last first: one installed after ours (the widgets' own, when
    // ours came before the application) would answer for the grid, so ours goes last again.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && !dynamic_cast<GridTable *>(iface)) {
        QAccessible::removeFactory(gridFactory);
        QAccessible::installFactory(gridFactory);
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
        QAccessible::queryAccessibleInterface(widget);
    }
}

void NotifyCurrentCellMoved(TDBGrid *grid)
{
    // Qt passes no event on while no assistive technology has switched accessibility on.
    if (!QAccessible::isActive()) return;
    if (GridTable *table = tableOf(grid)) table->scheduleAnnounce();
}
