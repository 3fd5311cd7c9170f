#pragma once
// TDBGrid: a data-aware grid that paints itself over its dataset's record window.
//
// Grid coordinates: row 0 is the title row, rows from 1 are the displayed records top to bottom;
// column 0 is the indicator column, columns from 1 are the data columns in field order (counted over
// all of them, scrolled out of view or not). Without titles or indicator the offsets are 0.
// Sizes are device pixels; the widget maps them to Qt's logical pixels.
#include <memory>
#include <vector>

#include "Controls.h"
#include "DataSource.h"
#include "Fields.h"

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

// A column of the grid, made for one field.
class TColumn
{
public:
    explicit TColumn(TField *field) : field_(field) {}
    TField *Field() const { return field_; }
    QString Title() const { return field_->DisplayLabel(); }
    TAlignment Alignment() const { return field_->Alignment; }
    int Width = 64;
    TFont Font;
    TColor Color = clWindow;

private:
    TField *field_;
};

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

    // Current cell in grid coordinates.
    int Row() const;
    int Col() const { return col_; }
    void SetCol(int col);
    int LeftCol() const { return leftCol_; }
    int ColumnCount() const { return int(columns_.size()); }
    TColumn *Columns(int index) const { return columns_.at(index).get(); }
    int VisibleRowCount() const;
    int VisibleColCount() const;
    // The rectangle of a cell on the canvas; empty when the cell is not on screen.
    TRect CellRect(int col, int row) const;
    // The cell at a point of the canvas, as (col, row); (-1, -1) outside every cell.
    QPoint CellAt(int x, int y) const;
    int RowHeight() const { return rowHeight_; }
    int TitleHeight() const;
    int IndicatorWidth() const { return Options.Contains(dgIndicator) ? kIndicatorWidth : 0; }

    // Fills the rectangle with the canvas brush and writes the column field's display text in the
    // canvas font, 2 pixels below the top; left text 2 pixels from the left edge, right text ending
    // 3 pixels before the right edge, centred text centred.
    void DefaultDrawColumnCell(const TRect &Rect, int DataCol, TColumn *Column, TGridDrawState State);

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

    static constexpr int kIndicatorWidth = 11;
    static constexpr int kOutsideChangeCheckMs = 500;  // how often an idle grid looks for other programs' changes
    void checkOutsideChanges();
    int lineWidth() const { return Options.Contains(dgColLines) || Options.Contains(dgRowLines) ? 1 : 0; }
    int titleOffset() const { return Options.Contains(dgTitles) ? 1 : 0; }
    int indicatorOffset() const { return Options.Contains(dgIndicator) ? 1 : 0; }
    int columnX(int col) const;  // left edge of a visible data column on the canvas
    int resizeEdgeAt(int x, int y) const;  // the column whose title's right edge is at (x, y), or -1

    void buildColumns();
    void layoutChanged();
    void updateRowCount();
    void updateScrollBars();
    void scrollToCol();
    void paint(QPainter &painter, const QRect &deviceClip);
    void paintIndicator(int y);  // the current record's mark, by the dataset's state

    // Input, in device pixels; each returns after handling, exceptions go to the application.
    void keyDown(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void mouseDown(int x, int y, bool doubleClick);
    void mouseDrag(int x);
    void mouseUp();
    void wheel(int steps);
    void scrollAction(int action, int sliderValue);
    void horizontalScroll(int value);
    void focusLost();
    bool tabKey(bool forward);

    void moveBy(int distance);  // commits the editor first
    void moveCol(int col);
    bool canEditCell() const;
    void showEditor(const QString *replaceWith);
    void hideEditor();
    void closeEditor();  // commits the text to the field, then hides
    bool commitEditor();
    void revertEditor();
    void positionEditor();  // keeps a shown editor over the current cell
    void placeEditor();
    void invalidate();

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

    TCanvas canvas_;
    PendingCell pendingCell_;
    GridDataLink dataLink_;
    std::vector<std::unique_ptr<TColumn>> columns_;
    class GridWidget *view_;
    class QLineEdit *editor_ = nullptr;
    TField *editorField_ = nullptr;
    QString editorOriginal_;
    int col_ = 1;
    int leftCol_ = 1;
    int rowHeight_ = 18;
    int titleHeight_ = 18;
    int resizingCol_ = -1;
    int resizeStartX_ = 0;
    int resizeStartWidth_ = 0;
    bool countScheduled_ = false;
    bool scrollBarsUpdating_ = false;
};
