#pragma once
// The species table of the dataset tests: n rows of a real SQLite file behind a data link that asks
// for a window of records, on a table whose cursor can be made to fail (FaultCursor.h).
#include <gtest/gtest.h>

#include "DataSource.h"
#include "FaultCursor.h"
#include "Fields.h"
#include "TestDatabase.h"

inline const char *stateName(TDataSetState s)
{
    switch (s) {
    case dsInactive: return "inactive";
    case dsBrowse: return "browse";
    case dsEdit: return "edit";
    case dsInsert: return "insert";
    }
    return "?";
}

struct SpeciesData
{
    explicit SpeciesData(int n = 40, int window = 7, const QString &extraIni = "busy_timeout=200\n")
        : db("BEGIN;\n" + TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(n) + "COMMIT;\n", extraIni), rows(n)
    {
        table->SetName("Table1");
        table->DatabaseName = "DBDEMOS";
        table->TableName = "biolife.DB";
        source->SetDataSet(table);
        link.SetBufferCount(window);
        link.SetDataSource(source);
        table->Open();
    }
    ~SpeciesData() { link.SetDataSource(nullptr); }
    SpeciesData(const SpeciesData &) = delete;
    SpeciesData &operator=(const SpeciesData &) = delete;

    TField *f(const char *name) { return table->FieldByName(name); }
    // A compact description of where the dataset stands.
    QString where()
    {
        const QString check = table->CheckWindow();
        return QStringLiteral("recno=%1 key=%2 state=%3%4")
            .arg(table->RecNo())
            .arg(f("Species No")->AsString(), stateName(table->State()),
                 check.isEmpty() ? QString() : " broken: " + check);
    }
    // Every buffered record against a full SELECT of the file: its key at its record number. Empty
    // when they agree.
    QString windowAgainstFile()
    {
        const QStringList keys =
            db.Sqlite("SELECT \"Species No\" FROM \"biolife.DB\" ORDER BY \"Species No\"").split('\n', Qt::SkipEmptyParts);
        QString out;
        const int saved = table->ActiveRecord();
        for (int i = 0; i < table->RecordsInWindow(); ++i) {
            table->SetActiveRecord(i);
            const int recNo = table->RecNo();
            const QString key = f("Species No")->AsString();
            if (recNo < 1 || recNo > keys.size() || keys[recNo - 1].toDouble() != key.toDouble())
                out += QStringLiteral("[%1: recno %2 key %3] ").arg(i).arg(recNo).arg(key);
        }
        table->SetActiveRecord(saved);
        if (table->RecordCountKnown() && table->RecordCount() != keys.size())
            out += QStringLiteral("count %1 for %2 rows").arg(table->RecordCount()).arg(keys.size());
        return out;
    }
    QString row(int key)
    {
        return db.Sqlite(QStringLiteral("SELECT \"Common_Name\", \"Length (cm)\" FROM \"biolife.DB\" WHERE \"Species No\" = %1").arg(key));
    }
    QString count() { return db.Sqlite("SELECT count(*) FROM \"biolife.DB\""); }

    TestDatabase db;
    int rows;
    TComponent owner{nullptr};
    FaultTable *table = new FaultTable(&owner);
    TDataSource *source = new TDataSource(&owner);
    TDataLink link;
};

class SpeciesTable : public ::testing::Test, protected SpeciesData
{
protected:
    explicit SpeciesTable(int n = 40, int window = 7, const QString &extraIni = "busy_timeout=200\n")
        : SpeciesData(n, window, extraIni)
    {
    }
};
