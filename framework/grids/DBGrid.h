#pragma once
// TDBGrid: a data-aware grid that paints itself over its dataset's record window.
//
// Grid coordinates: row 0 is the title row, rows from 1 are the displayed records top to bottom;
// column 0 is the indicator column, columns from 1 are the data columns in field order (counted over
// all of them, scrolled out of view or not). Without titles or indicator the offsets are 0.
// Sizes are device pixels; the widget maps them to Qt's logical pixels. Where things are is the
// layout's to say (GridLayout.h); the title row is GridHeader.h, the in-place editor CellEditor.h.
#include <memory>
#include <vector>

#include "CellEditor.h"
#include "Column.h"
#include "Controls.h"
#include "DataSource.h"
#include "Fields.h"
#include "GridHeader.h"
#include "GridLayout.h"
#include "WindowWait.h"

class QKeyEvent;
class TFindBar;
class TWaitBar;

enum class TDBGridOption {
    dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
    dgTabs, dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit, dgMultiSelect
};
using TDBGridOptions = TSet<TDBGridOption>;
using enum TDBGridOption;

constexpr TDBGridOptions DefaultDBGridOptions = {dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines,
                                                 dgRowLines, dgTabs, dgConfirmDelete, dgCancelOnExit};

enum class TGridDrawStateMember { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateMember>;
using enum TGridDrawStateMember;

class TDBGrid;

using TDrawColumnCellEvent =
    std::function<void(TObject *Sender, const TRect &Rect, int DataCol, TColumn *Column, TGridDrawState State)>;

class TDBGrid : public TWinControl
{
    SHOAL_CLASS(TDBGrid)
public:
    explicit TDBGrid(TComponent *Owner);
    ~TDBGrid() override;

    TDataSource *DataSource() const { return dataLink_.DataSource(); }
    void SetDataSource(TDataSource *source) { dataLink_.SetDataSource(source); }
    TDataLink *DataLink() { return &dataLink_; }

    TDBGridOptions Options = DefaultDBGridOptions;
    TFont TitleFont;
    bool DefaultDrawing = true;
    TCanvas *const Canvas;
    TDrawColumnCellEvent OnDrawColumnCell;
    // A title clicked: pressed and released on it, no edge dragged. Called before the grid sorts.
    std::function<void(int DataCol)> OnTitleClick;

    // The order and the filter of the dataset, as the user sets them: a title click sorts by its
    // column ascending, then descending, then back to key order; the context menu has the same and
    // "Show Only This Value" and "Show All Records". The titles show the order; the top-left corner
    // cell shows a filter, and its tooltip says which (FilterText()). Each leaves an edit state first.
    void SortBy(int dataCol, TSortMark mark);
    void ShowOnlyCurrentValue();
    void ShowAllRecords();
    // The records whose text holds text in one of fields (as the find matches it); empty text: that
    // part of the filter ends. The find bar's "Show only matching records".
    void ShowOnlyContaining(const QString &text, const std::vector<TField *> &fields);
    // "Showing only the records where Category is Reef", or empty without a filter.
    QString FilterText() const;
    bool ShowToolTip(const QPoint &globalPos) override;

    // The title row: its titles, their sort marks, the resizing of columns.
    TGridHeader &Header() { return header_; }
    const TGridHeader &Header() const { return header_; }

    // Current cell in grid coordinates.
    int Row() const;
    int Col() const { return col_; }
    void SetCol(int col);
    int LeftCol() const { return layout_.leftCol; }
    int ColumnCount() const { return int(columns_.size()); }
    TColumn *Columns(int index) const { return columns_.at(index).get(); }
    int VisibleRowCount() const;
    int VisibleColCount() const;
    // The rectangle of a cell on the canvas; empty when the cell is not on screen.
    TRect CellRect(int col, int row) const;
    // The cell at a point of the canvas, as (col, row); (-1, -1) outside every cell.
    QPoint CellAt(int x, int y) const;
    // The text a cell on screen shows, in grid coordinates: the column's title in the title row, the
    // field's display text in a record's row; empty elsewhere.
    QString CellText(int col, int row) const;
    int RowHeight() const { return layout_.rowHeight; }
    int TitleHeight() const { return layout_.TitleHeight(); }
    int IndicatorWidth() const { return layout_.IndicatorWidth(); }

    // Fills the rectangle with the canvas brush and writes the column field's display text in the
    // canvas font, 2 pixels below the top; left text 2 pixels from the left edge, right text ending
    // 3 pixels before the right edge, centred text centred.
    void DefaultDrawColumnCell(const TRect &Rect, int DataCol, TColumn *Column, TGridDrawState State);

    // The field of the current cell; null without columns.
    TField *SelectedField() const;

    bool EditorMode() const;
    void SetEditorMode(bool on);
    QString EditorText() const;

    // Checks the grid's geometry against its dataset; returns the first broken rule, or empty.
    QString CheckGeometry() const;

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;
    void Loaded() override;
    void ScaleBy(int m, int d) override;

private:
    friend class GridWidget;
    friend class GridDataLink;
    class GridDataLink : public TDataLink
    {
    public:
        explicit GridDataLink(TDBGrid *grid) : grid_(grid) {}

    protected:
        void ActiveChanged() override;
        void DataSetChanged() override;
        void DataSetScrolled(int distance) override;
        void LayoutChanged() override;
        void RecordChanged(const TField *field) override;
        void EditingChanged() override;
        void RecordCountChanged() override;
        void UpdateData() override;

    private:
        TDBGrid *grid_;
    };

    static constexpr int kIndicatorWidth = 11;  // at the design's 96 pixels per inch; scaled with the fonts
    static constexpr int kOutsideChangeCheckMs = 500;  // how often an idle grid looks for other programs' changes
    void checkOutsideChanges();

    // What a key asks for; the keys map to one of these first, and apply() carries it out.
    enum class Action {
        None, Up, Down, PageUp, PageDown, FirstRecord, LastRecord, FirstCol, LastCol, Left, Right,
        InsertRecord, DeleteRecord, EditCell, Escape, Find, FindNext, FindPrevious, Copy, Paste
    };
    static Action actionFor(int key, Qt::KeyboardModifiers modifiers);
    void apply(Action action);
    bool editorKey(QKeyEvent *e);  // a key pressed in the in-place editor; true when the grid took it

    void buildColumns();
    void titleClicked(int dataCol);
    void setView(const TCursorView &view);
    void showView();  // the sort marks and the corner's mark, from the dataset's view
    void layoutChanged();
    void updateRowCount();
    void updateScrollBars();
    void updateVerticalScrollBar();    // the record's place: what a move inside the window changes
    void updateHorizontalScrollBar();  // the columns against the viewport
    void scrollToCol();
    void paint(QPainter &painter, const QRect &deviceClip);
    void paintRecord(int index, int firstCol, int lastCol);    // a record's row of the window
    void paintLines(int rows, int firstCol, int lastCol);
    void paintIndicator(int y);  // the current record's mark, by the dataset's state

    // Input, in device pixels; each returns after handling, exceptions go to the application.
    void keyDown(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void mouseDown(int x, int y, bool doubleClick);
    void mouseDrag(int x);
    void mouseUp(int x, int y, bool leftButton);
    void wheel(int steps);
    void scrollAction(int action, int sliderValue);
    void horizontalScroll(int value);
    void focusLost();
    bool tabKey(bool forward);

    void moveBy(int distance);  // the editor committed first
    void moveCol(int col);      // the editor committed first when the column changes
    void moveToRow(int row);  // the record on a grid row becomes current, the editor committed first
    void contextMenu(int x, int y, const QPoint &globalPos);
    // The record appended by Down past the last one, nothing typed into it yet: Up drops it again,
    // and Down or Tab does not append another.
    bool untouchedAppend() const;
    bool canEditCell() const;
    void showEditor(const QString *typed);
    bool editBlobField();  // a memo's or picture's own editor window, for the current cell
    void copyCell();
    void pasteIntoCell();
    TFindBar *findBar();
    TWaitBar *waitBar();
    void hideEditor();
    void closeEditor();  // commits the text to the field, then hides
    bool commitEditor();
    void positionEditor();  // keeps a shown editor over the current cell, or hides it when off screen
    QRect editorRect() const;  // the current cell in logical pixels
    void invalidate();
    void currentCellMaybeMoved();  // tells assistive technology when the record or column changed

    // The grid's own default drawing of a cell, held back while OnDrawColumnCell runs: a handler
    // that ends by drawing the same cell with DefaultDrawColumnCell covers it entirely, so it is
    // drawn once instead of twice, with the same pixels.
    struct PendingCell : TDeferredDrawing
    {
        TDBGrid *grid = nullptr;
        TRect rect;
        int dataCol = 0;
        TColumn *column = nullptr;
        TGridDrawState state;
        TFont font;
        TColor brush = clWindow;
        void Draw() override;
    };
    void drawCell(const TRect &rect, TColumn *column);

    // Shows the waits for the database in this grid's strip (forms/WindowWait.h).
    class WaitIndicator : public TWaitIndicator
    {
    public:
        explicit WaitIndicator(TDBGrid *grid) : grid_(grid) {}
        QWidget *IndicatorWidget() const override;
        void ShowWait(const QString &where, const std::function<void()> &cancel) override;
        void HideWait() override;
        void SayCancelled(const QString &message) override;

    private:
        TDBGrid *grid_;
    };

    TCanvas canvas_;
    PendingCell pendingCell_;
    GridDataLink dataLink_;
    std::vector<std::unique_ptr<TColumn>> columns_;
    TGridLayout layout_;
    TGridHeader header_;
    class GridWidget *view_;
    std::unique_ptr<TCellEditor> editor_;
    TFindBar *findBar_ = nullptr;  // made on first use
    TWaitBar *waitBar_ = nullptr;  // made on first use
    WaitIndicator waitIndicator_{this};
    int col_ = 1;
    bool countScheduled_ = false;
    std::pair<int, int> announcedCell_{-1, -1};  // record number and column last told
    bool scrollBarsUpdating_ = false;
};
