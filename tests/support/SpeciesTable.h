#pragma once
// The species table of the dataset tests: n rows of a real SQLite file, or of a database on the test
// PostgreSQL server, behind a data link that asks for a window of records, on a table whose cursor can
// be made to fail (FaultCursor.h).
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "DataSource.h"
#include "FaultCursor.h"
#include "Fields.h"
#include "TestDatabase.h"
#include "TestPostgres.h"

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

enum class Engine { SQLite, PostgreSQL };

inline const char *engineName(Engine e) { return e == Engine::SQLite ? "SQLite" : "PostgreSQL"; }
inline void PrintTo(Engine e, std::ostream *os) { *os << engineName(e); }
// Both engines, for a case table's parameters; the PostgreSQL rows get the suffix in their names.
inline auto BothEngines() { return ::testing::Values(Engine::SQLite, Engine::PostgreSQL); }
inline std::string engineSuffix(Engine e) { return e == Engine::SQLite ? "" : std::string("_") + engineName(e); }

// The server's schema of the species table: the SQLite one in its own types.
inline QString speciesSchemaOnServer()
{
    return QStringLiteral(
        "CREATE TABLE \"biolife.DB\" (\"Species No\" double precision NOT NULL PRIMARY KEY, \"Category\" varchar(15), "
        "\"Common_Name\" varchar(30), \"Species Name\" varchar(40), \"Length (cm)\" double precision, "
        "\"Length_In\" double precision, \"Notes\" text, \"Graphic\" bytea);\n");
}

struct SpeciesData
{
    // On PostgreSQL the table is on the server, and db stays an (unused) SQLite file; without a server
    // (the executable run by hand) nothing is opened and the test is skipped.
    explicit SpeciesData(int n = 40, int window = 7, const QString &extraIni = "busy_timeout=200\n",
                         Engine engine = Engine::SQLite)
        : db("BEGIN;\n" + TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(n) + "COMMIT;\n", extraIni),
          engine(engine), rows(n)
    {
        if (engine == Engine::PostgreSQL) {
            if (!TestPostgres::Available()) return;
            server = std::make_unique<TestPostgres>(
                "BEGIN;\n" + speciesSchemaOnServer() + TestDatabase::SpeciesRows(n) + "COMMIT;\n", extraIni);
        }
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

    bool skipped() const { return engine == Engine::PostgreSQL && !server; }
    // Runs sql on the table's database from outside the process (sqlite3 or psql); unaligned rows,
    // columns joined by '|'.
    QString Sql(const QString &sql) const { return server ? server->Psql(sql) : db.Sqlite(sql); }
    // Runs sql as another program. The server shows other sessions' writes to the change check, its
    // statistics, within about a second: there this waits (up to 5 s) until they do.
    QString Outside(const QString &sql) const
    {
        if (!server) return db.Sqlite(sql);
        const QString counter = QStringLiteral("SELECT COALESCE(sum(n_tup_ins + n_tup_upd + n_tup_del), 0)"
                                               " FROM pg_stat_user_tables WHERE relname = 'biolife.DB'");
        const QString before = server->Psql(counter);
        const QString out = server->Psql(sql);
        for (int i = 0; i < 50 && server->Psql(counter) == before; ++i) QTest::qWait(100);
        return out;
    }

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
            Sql("SELECT \"Species No\" FROM \"biolife.DB\" ORDER BY \"Species No\"").split('\n', Qt::SkipEmptyParts);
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
        return Sql(QStringLiteral("SELECT \"Common_Name\", \"Length (cm)\" FROM \"biolife.DB\" WHERE \"Species No\" = %1")
                       .arg(key));
    }
    QString count() { return Sql("SELECT count(*) FROM \"biolife.DB\""); }

    TestDatabase db;
    Engine engine;
    std::unique_ptr<TestPostgres> server;  // before the table, which closes first
    int rows;
    TComponent owner{nullptr};
    FaultTable *table = new FaultTable(&owner);
    TDataSource *source = new TDataSource(&owner);
    TDataLink link;
};

class SpeciesTable : public ::testing::Test, protected SpeciesData
{
protected:
    explicit SpeciesTable(int n = 40, int window = 7, const QString &extraIni = "busy_timeout=200\n",
                          Engine engine = Engine::SQLite)
        : SpeciesData(n, window, extraIni, engine)
    {
    }
    void SetUp() override
    {
        if (skipped()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    }
};
