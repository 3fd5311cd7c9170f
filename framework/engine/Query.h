#pragma once
// TQuery: a read-only dataset over the result of an SQL statement of a database alias, with named
// parameters (":Numero") that the engine binds as values.
#include <QStringList>

#include "DataSet.h"
#include "Params.h"

class TQuery : public TDataSet
{
    SHOAL_CLASS(TQuery)
public:
    using TDataSet::TDataSet;

    QString DatabaseName;  // the alias
    QStringList SQL;       // passed to the engine joined by line breaks
    TParams Params;
    TParam *ParamByName(const QString &name) { return Params.ParamByName(name); }

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;

protected:
    std::unique_ptr<TCursor> OpenCursor() override;
};
