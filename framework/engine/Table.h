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
    // A table stored as open begins opening its database (TConnection::OpenAhead) before the window's
    // controls are made.
    static void PrepareAhead(const QJsonObject &properties);

protected:
    std::unique_ptr<TCursor> OpenCursor() override;
};
