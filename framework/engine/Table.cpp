/*
 * Connects a dataset to one database table: the stored properties supply alias and table name, and
 * opening checks both before building a TTableCursor on the alias's connection.
 */
#include "Table.h"

#include "Connection.h"
#include "LayoutReader.h"
#include "TableCursor.h"

std::unique_ptr<TCursor> TTable::OpenCursor()
{
    if (DatabaseName.isEmpty()) DatabaseError(QStringLiteral("Missing DatabaseName"));
    if (TableName.isEmpty()) DatabaseError(QStringLiteral("Missing TableName"));
    return std::make_unique<TTableCursor>(TConnection::ForAlias(DatabaseName), TableName);
}

void TTable::PrepareAhead(const QJsonObject &properties)
{
    const QString alias = properties.value("DatabaseName").toString();
    // Works on the raw properties, without a TTable object; an absent Active or DatabaseName reads
    // as false or empty and starts nothing.
    if (properties.value("Active").toBool() && !alias.isEmpty()) TConnection::OpenAhead(alias);
}

void TTable::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "DatabaseName") DatabaseName = TReader::String(value, name);
    else if (name == "TableName") TableName = TReader::String(value, name);
    else TDataSet::ReadProperty(name, value, reader);
}
