/*
 * Passes events from a dataset to its links, and the links' requests back to the dataset.
 * Registration is kept on both sides: attaching a source or link enters it with the other party,
 * and detaching takes it out. Links that show rows share one record window, so adding, removing or
 * resizing a link makes the dataset work out its buffer count again.
 */
#include "DataSource.h"

#include "LayoutReader.h"

TDataSource::TDataSource(TComponent *Owner) : TComponent(Owner) {}

TDataSource::~TDataSource()
{
    while (!links_.empty()) links_.back()->SetDataSource(nullptr);
    // Runs after the links are gone, so the deActiveChange it sends reaches nobody. The loop above
    // ends because SetDataSource(nullptr) erases the link from links_.
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->RemoveDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AddDataSource(this);
    // Sent last, so links that query DataSet() while handling it already see the new dataset.
    DataEvent(deActiveChange, nullptr);
}

void TDataSource::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "DataSet")
        reader.AddFixup([this, value, &reader] { SetDataSet(reader.Reference<TDataSet>(value, "DataSet")); });
    else
        TComponent::ReadProperty(name, value, reader);
}

void TDataSource::Removing(TComponent *c)
{
    // Cleared directly, not through SetDataSet, which would call into the component being removed.
    if (c == dataSet_) dataSet_ = nullptr;
}

void TDataSource::DataEvent(TDataEvent event, const void *info)
{
    // A link may detach while it handles an event: walk a copy.
    const std::vector<TDataLink *> links = links_;
    for (TDataLink *link : links) link->DataEvent(event, info);
}

void TDataSource::AddLink(TDataLink *link)
{
    links_.push_back(link);
    if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink *link)
{
    std::erase(links_, link);
    if (dataSet_) dataSet_->UpdateBufferCount();
}

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource *source)
{
    if (source == dataSource_) return;
    if (dataSource_) dataSource_->RemoveLink(this);
    dataSource_ = source;
    if (dataSource_) dataSource_->AddLink(this);
    ActiveChanged();
}

void TDataLink::SetBufferCount(int count)
{
    count = std::max(1, count);
    if (count == bufferCount_) return;
    bufferCount_ = count;
    if (TDataSet *ds = DataSet()) ds->UpdateBufferCount();
}

int TDataLink::RecordCount() const
{
    // Another link may have widened the window: with 10 records in it and a bufferCount_ of 1,
    // this gives 1.
    return Active() ? std::min(DataSet()->RecordsInWindow(), bufferCount_) : 0;
}

int TDataLink::ActiveRecord() const { return Active() ? DataSet()->ActiveRecord() : 0; }

void TDataLink::SetActiveRecord(int index)
{
    if (Active()) DataSet()->SetActiveRecord(index);
}

bool TDataLink::Editing() const
{
    const TDataSet *ds = DataSet();
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

bool TDataLink::Edit()
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || !ds->CanModify()) return false;
    ds->Edit();
    // Asks the state again instead of assuming that the call above succeeded.
    return Editing();
}

int TDataLink::MoveBy(int distance) { return Active() ? DataSet()->MoveBy(distance) : 0; }

void TDataLink::DataEvent(TDataEvent event, const void *info)
{
    switch (event) {
    case deActiveChange: ActiveChanged(); break;
    case deRecordCountChange: RecordCountChanged(); break;
    case deDataSetChange: DataSetChanged(); break;
    // For this event the pointer itself carries the distance as a number and must not be
    // dereferenced.
    case deDataSetScroll: DataSetScrolled(int(reinterpret_cast<intptr_t>(info))); break;
    case deLayoutChange: LayoutChanged(); break;
    case deFieldChange: RecordChanged(static_cast<const TField *>(info)); break;
    case deRecordChange: RecordChanged(nullptr); break;
    case deUpdateRecord: UpdateData(); break;
    case deUpdateState: EditingChanged(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    }
}
