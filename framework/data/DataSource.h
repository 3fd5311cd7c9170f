#pragma once
// TDataSource connects a dataset to the controls that show it; each control holds a TDataLink.
#include <vector>

#include "Component.h"
#include "DataSet.h"

class TDataLink;
class TField;

class TDataSource : public TComponent
{
    SHOAL_CLASS(TDataSource)
public:
    explicit TDataSource(TComponent *Owner);
    ~TDataSource() override;

    TDataSet *DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet *dataSet);
    TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;
    void Removing(TComponent *c) override;

    // Used by the dataset and the links.
    void DataEvent(TDataEvent event, const void *info);
    const std::vector<TDataLink *> &Links() const { return links_; }
    void AddLink(TDataLink *link);
    void RemoveLink(TDataLink *link);

private:
    TDataSet *dataSet_ = nullptr;
    std::vector<TDataLink *> links_;
};

class TDataLink
{
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource *source);
    TDataSet *DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
    bool Active() const { return DataSet() && DataSet()->Active(); }

    // Records this link shows at once; the dataset's window is as large as its largest link asks.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    // Records in the window now (at most BufferCount()).
    int RecordCount() const;
    // Index of the active record in the window: the record field reads use. Setting it lets a
    // grid read the fields of each row it paints.
    int ActiveRecord() const;
    void SetActiveRecord(int index);

    bool Editing() const;
    // Puts the dataset in edit state; false when it cannot be edited.
    bool Edit();
    int MoveBy(int distance);

    // Called with the dataset's events; the default dispatches to the hooks below.
    virtual void DataEvent(TDataEvent event, const void *info);

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(const TField * /*field*/) {}
    virtual void EditingChanged() {}
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}
    virtual void RecordCountChanged() {}

private:
    TDataSource *dataSource_ = nullptr;
    int bufferCount_ = 1;
};
