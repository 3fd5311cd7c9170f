/*
 * Runs a query's SQL once, copies the whole result into memory and serves the dataset from that
 * copy. OpenCursor passes the joined SQL and the parameters to a cursor, whose constructor
 * prepares, binds, executes and reads in one connection Run. After that a record's key is its
 * position in rows_, so paging and counting are plain index arithmetic without the database, and
 * writes throw. ReadProperty fills the alias, the SQL and the parameters from a stored layout;
 * OpenCursor uses whatever they hold when it is called.
 */
#include "Query.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlField>
#include <QSqlRecord>

#include "Connection.h"
#include "LayoutReader.h"

namespace {
// The whole result, read at once: queries here are small, and a read lock must not outlive the call.
class ResultCursor : public TCursor
{
public:
    ResultCursor(std::shared_ptr<TConnection> connection, const QString &sql, TParams &params)
        : connection_(std::move(connection))
    {
        // The lambda refers to the constructor's own arguments, so it relies on Run having
        // finished the work when it returns.
        connection_->Run([&] {
            QSqlQuery q = connection_->Prepare(sql);
            for (int i = 0; i < params.Count(); ++i) q.bindValue(QLatin1Char(':') + params[i].Name, params[i].Value);
            connection_->Exec(q, QStringLiteral("Query cannot be run"));
            // Taken from the executed statement and not from a row, so an empty result still has
            // its columns.
            const QSqlRecord record = q.record();
            for (int i = 0; i < record.count(); ++i) defs_.Add(defFor(record.field(i)));
            while (q.next()) {
                std::vector<QVariant> values;
                values.reserve(record.count());
                for (int i = 0; i < record.count(); ++i) values.push_back(q.value(i));
                rows_.push_back(std::move(values));
            }
            q.finish();
        });
    }

    const TFieldDefs &FieldDefs() const override { return defs_; }
    bool CanModify() const override { return false; }
    QString ReadOnlyReason() const override { return QStringLiteral("a query's result cannot be changed"); }
    bool Changed(bool) override { return false; }  // the result was read whole at opening

    TCursorRows First(int count) override { return slice(0, count); }
    // With 10 rows, skip 2 and count 3, end is 8 and rows 5 to 7 are returned.
    TCursorRows Last(int count, qint64 skip) override { return sliceBefore(qint64(rows_.size()) - skip, count); }
    TCursorRows After(const TRecordKey &key, int count, qint64 skip) override { return slice(index(key) + 1 + skip, count); }
    TCursorRows Before(const TRecordKey &key, int count, qint64 skip) override { return sliceBefore(index(key) - skip, count); }
    TCursorRows From(const TRecordKey &key, int count) override { return slice(index(key), count); }
    TCursorRows At(qint64 offset, int count) override { return slice(offset, count); }
    qint64 RecordCount() override { return qint64(rows_.size()); }
    qint64 CountBefore(const TRecordKey &key) override { return index(key); }

    TCursorRow Insert(const std::vector<QVariant> &, const std::vector<bool> &) override { readOnly(); }
    TCursorRow Update(const TRecordKey &, const std::vector<QVariant> &, const std::vector<QVariant> &,
                      const std::vector<bool> &) override
    {
        readOnly();
    }
    void Delete(const TRecordKey &, const std::vector<QVariant> &) override { readOnly(); }

private:
    // An empty key gives 0, the first row, because value(0) then returns an invalid QVariant.
    static qint64 index(const TRecordKey &key) { return key.value(0).toLongLong(); }
    [[noreturn]] static void readOnly() { throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset")); }

    TCursorRows slice(qint64 start, int count) const
    {
        TCursorRows out;
        // A negative start is moved to 0 without shortening count: start -2 with count 3 gives
        // rows 0 to 2.
        for (qint64 i = std::max<qint64>(start, 0); count > 0 && i < qint64(rows_.size()); ++i, --count)
            out.push_back({TRecordKey{i}, rows_[size_t(i)]});
        return out;
    }
    // The count rows before row end (not included).
    TCursorRows sliceBefore(qint64 end, int count) const
    {
        end = std::min(end, qint64(rows_.size()));
        // Near the beginning the page gets shorter instead of reaching past end: end 2 with count
        // 5 gives rows 0 and 1.
        const qint64 start = std::max<qint64>(0, end - count);
        return end > start ? slice(start, int(end - start)) : TCursorRows();
    }

    TFieldDef defFor(const QSqlField &field)
    {
        TFieldDef def;
        // A name that repeats gets a suffix: the second "CustNo" is "CustNo_1".
        def.Name = field.name();
        // Tests against the columns already added, so defs_ must be filled in column order; a
        // third "CustNo" finds "_1" taken and becomes "CustNo_2".
        for (int n = 1; defs_.IndexOf(def.Name) >= 0; ++n) def.Name = field.name() + QStringLiteral("_%1").arg(n);
        switch (field.metaType().id()) {
        case QMetaType::Double: def.DataType = ftFloat; break;
        case QMetaType::Int:
        case QMetaType::LongLong: def.DataType = ftInteger; break;
        case QMetaType::QByteArray: def.DataType = ftBlob; break;
        // Other types, dates among them, are declared as strings, while rows_ keeps the driver's
        // value unconverted.
        default: def.DataType = ftString; def.Size = 255; break;
        }
        return def;
    }

    std::shared_ptr<TConnection> connection_;
    TFieldDefs defs_;
    std::vector<std::vector<QVariant>> rows_;
};
}

std::unique_ptr<TCursor> TQuery::OpenCursor()
{
    if (DatabaseName.isEmpty()) DatabaseError(QStringLiteral("Missing DatabaseName"));
    // Line breaks keep a "--" comment in one SQL line from swallowing the next.
    return std::make_unique<ResultCursor>(TConnection::ForAlias(DatabaseName), SQL.join(QLatin1Char('\n')), Params);
}

void TQuery::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "DatabaseName") DatabaseName = TReader::String(value, name);
    else if (name == "SQL") {
        // The stored list replaces the lines already there instead of adding to them.
        SQL.clear();
        for (const QJsonValue &line : TReader::Array(value, name)) SQL << line.toString();
    } else if (name == "Params") {
        Params.Clear();
        for (const QJsonValue &entry : TReader::Array(value, name)) {
            const QJsonObject o = entry.toObject();
            TParam &p = Params.Add(o.value("Name").toString());
            p.DataType = FieldTypeFromIdent(o.value("DataType").toString());
            const QString type = o.value("ParamType").toString("ptUnknown");
            // The position in this array is cast to TParamType below, so the order must match that
            // enum: "ptOutput" becomes value 2. An absent ParamType counts as "ptUnknown" and is
            // accepted.
            static const char *const types[] = {"ptUnknown", "ptInput", "ptOutput", "ptInputOutput", "ptResult"};
            const auto it = std::find_if(std::begin(types), std::end(types), [&](const char *t) { return type == QLatin1String(t); });
            if (p.Name.isEmpty() || p.DataType == ftUnknown || it == std::end(types))
                throw EReadError(QStringLiteral("Invalid parameter in %1 of %2").arg(name, Name()));
            p.ParamType = TParamType(it - std::begin(types));
        }
    } else
        TDataSet::ReadProperty(name, value, reader);
}
