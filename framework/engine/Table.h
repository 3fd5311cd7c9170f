#pragma once
// TTable: a dataset over one table of a database alias.
#include "DataSet.h"

class TTable : public TDataSet
{
    SHOAL_CLASS(TTable)
public:
    using TDataSet::TDataSet;

    QString DatabaseName;  // the alias
    QString TableName;

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;

protected:
    std::unique_ptr<TCursor> OpenCursor() override;
};
