// The grid's share in the dataset's order and filter: what a title click and the context menu ask
// for, and the marks that show the view (Cursor.h's TCursorView, set through TDataSet::SetView).
#include <QCursor>
#include <QToolTip>

#include "DBGrid.h"
#include "DataSet.h"
#include "Fields.h"
#include "GridWidget.h"

namespace {
// The next order of a title clicked: ascending, descending, back to key order.
TSortMark nextMark(TSortMark mark)
{
    switch (mark) {
    case smNone: return smAscending;
    case smAscending: return smDescending;
    case smDescending: return smNone;
    }
    return smNone;
}
}

// The range check comes after the handler, so OnTitleClick also hears of an index outside the
// columns, and a handler that changes the columns cannot leave a stale index for SortBy.
void TDBGrid::titleClicked(int dataCol)
{
    if (OnTitleClick) OnTitleClick(dataCol);
    if (dataCol < 0 || dataCol >= ColumnCount()) return;
    SortBy(dataCol, nextMark(columns_[dataCol]->SortMark));
}

void TDBGrid::SortBy(int dataCol, TSortMark mark)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active() || dataCol < 0 || dataCol >= ColumnCount()) return;
    // Working on a copy of the current view keeps the filter while the order is replaced; an
    // earlier sort column is dropped, as the view holds just one.
    TCursorView view = ds->View();
    // The view names columns by field number, not by grid index, and -1 stands for key order.
    view.orderColumn = mark == smNone ? -1 : columns_[dataCol]->Field()->FieldNo();
    view.descending = mark == smDescending;
    setView(view);
}

void TDBGrid::ShowOnlyCurrentValue()
{
    TDataSet *ds = dataLink_.DataSet();
    TField *field = SelectedField();
    if (!ds || !ds->Active() || !field || ds->IsEmpty()) return;
    // The value of the record as stored, not as an open editor has it: the filter keeps the records
    // whose value is this one, the current record among them once it is posted.
    closeEditor();
    ds->CheckBrowseMode();
    TCursorView view = ds->View();
    // An earlier condition on the same field goes first: the conditions are joined by "and", so
    // two different values for one field would match no record. Conditions on other fields stay,
    // so repeated use narrows the filter further.
    std::erase_if(view.equal, [&](const TCursorView::Equal &e) { return e.column == field->FieldNo(); });
    view.equal.push_back({field->FieldNo(), field->Value()});
    setView(view);
}

void TDBGrid::ShowAllRecords()
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    // The order is left in the copy, so the records stay sorted when the filter ends.
    TCursorView view = ds->View();
    view.equal.clear();
    view.containsText.clear();
    view.containsColumns.clear();
    setView(view);
}

void TDBGrid::ShowOnlyContaining(const QString &text, const std::vector<TField *> &fields)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    TCursorView view = ds->View();
    // Without fields the text is dropped too, so the view never holds a text with no columns to
    // look in.
    view.containsText = fields.empty() ? QString() : text;
    view.containsColumns.clear();
    if (!view.containsText.isEmpty())
        for (TField *field : fields) view.containsColumns.push_back(field->FieldNo());
    // An unchanged view is not set again, which also spares an open editor from being closed.
    if (view != ds->View()) setView(view);
}

// Callers have checked that the dataset exists and is active. The editor is closed first, so its
// text is committed before the new view can move the current record.
void TDBGrid::setView(const TCursorView &view)
{
    closeEditor();
    dataLink_.DataSet()->SetView(view);
    showView();
    updateScrollBars();
    invalidate();
}

void TDBGrid::showView()
{
    TDataSet *ds = dataLink_.DataSet();
    // Without an active dataset a default view stands in, so marks from an earlier one do not
    // linger.
    const TCursorView view = ds && ds->Active() ? ds->View() : TCursorView();
    for (int c = 0; c < ColumnCount(); ++c) {
        const bool sorted = view.Ordered() && columns_[c]->Field()->FieldNo() == view.orderColumn;
        header_.SetSortMark(c, !sorted ? smNone : view.descending ? smDescending : smAscending);
    }
    header_.SetFiltered(view.Filtered());
}

QString TDBGrid::FilterText() const
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active() || !ds->View().Filtered()) return QString();
    const TCursorView &view = ds->View();
    QStringList parts;
    // A field number that no field of the dataset has is shown as the bare number.
    const auto label = [&](int fieldNo) {
        for (int i = 0; i < ds->FieldCount(); ++i)
            if (ds->Fields(i)->FieldNo() == fieldNo) return ds->Fields(i)->DisplayLabel();
        return QString::number(fieldNo);
    };
    // Equal to Reef on Category plus "eel" sought in Name and Notes gives: Category is Reef and
    // Name or Notes contains "eel". Both strings go into one arg call, so a "%2" inside a label is
    // not taken for a placeholder.
    for (const TCursorView::Equal &e : view.equal)
        parts << (e.value.isNull() ? QStringLiteral("%1 is empty").arg(label(e.column))
                                   : QStringLiteral("%1 is %2").arg(label(e.column), e.value.toString()));
    if (!view.containsText.isEmpty()) {
        QStringList columns;
        for (int c : view.containsColumns) columns << label(c);
        parts << QStringLiteral("%1 contains \"%2\"").arg(columns.join(QStringLiteral(" or ")), view.containsText);
    }
    return QStringLiteral("Showing only the records where ") + parts.join(QStringLiteral(" and "));
}

bool TDBGrid::ShowToolTip(const QPoint &globalPos)
{
    const QPoint local = view_->viewport()->mapFromGlobal(globalPos);
    // Qt gives the point in logical pixels and the header works in device pixels: at a ratio of
    // 1.5, x 10 becomes 15.
    const qreal ratio = DevicePixelRatio();
    if (header_.Filtered() && header_.InCorner(int(local.x() * ratio), int(local.y() * ratio))) {
        QToolTip::showText(globalPos, FilterText(), view_);
        return true;
    }
    return TControl::ShowToolTip(globalPos);
}
