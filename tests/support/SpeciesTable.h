#pragma once
// The species table of the dataset tests: n rows of a real SQLite file, or of a database on the test
// PostgreSQL server, behind a data link that asks for a window of records, on a table whose cursor can
// be made to fail (FaultCursor.h). SpeciesStore alone is the database, for tests that make their own
// table (the grid's).
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <tuple>
#include <type_traits>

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
// The name of a case whose only parameter is the engine.
inline std::string engineCaseName(const ::testing::TestParamInfo<Engine> &info) { return engineName(info.param); }

// The server's schema of the species table: the SQLite one in its own types.
inline QString speciesSchemaOnServer()
{
    return QStringLiteral(
        "CREATE TABLE \"biolife.DB\" (\"Species No\" double precision NOT NULL PRIMARY KEY, \"Category\" varchar(15), "
        "\"Common_Name\" varchar(30), \"Species Name\" varchar(40), \"Length (cm)\" double precision, "
        "\"Length_In\" double precision, \"Notes\" text, \"Graphic\" bytea);\n");
}

// SQLite's blob literals X'..' of sql in the server's form: fixtures and other programs' statements are
// written once, in SQLite's dialect where the two differ only there.
inline QString forEngine(QString sql, Engine engine)
{
    if (engine == Engine::PostgreSQL)
        sql.replace(QRegularExpression(QStringLiteral("X'([0-9A-Fa-f]*)'")), QStringLiteral("'\\x\\1'::bytea"));
    return sql;
}

// The species table's database: a real SQLite file, or a database of its own on the test PostgreSQL
// server (the same table in the server's types). sql (rows and whatever else the fixture needs, run
// after the schema in one transaction) is read by both: see forEngine. On PostgreSQL db stays an
// (unused) SQLite file; without a server (the executable run by hand) nothing is made on it, and the
// test is to be skipped.
struct SpeciesStore
{
    SpeciesStore(const QString &sql, const QString &extraIni, Engine engine)
        : db("BEGIN;\n" + TestDatabase::SpeciesSchema() + sql + "COMMIT;\n", extraIni), engine(engine)
    {
        if (engine == Engine::PostgreSQL && TestPostgres::Available())
            server = std::make_unique<TestPostgres>(
                forEngine("BEGIN;\n" + speciesSchemaOnServer() + sql + "COMMIT;\n", engine), extraIni);
    }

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
    // Everything stored: equal dumps mean nothing was written. On the server every row of the table in
    // order, NULL and '' told apart, floats to the last bit.
    QString Dump() const
    {
        if (!server) return db.Sqlite(".dump");
        return Sql("SET extra_float_digits = 3; SELECT t::text FROM \"biolife.DB\" t ORDER BY \"Species No\"");
    }
    // SQL for what SQLite's typeof() says of column (null, integer, real, text or blob), from the
    // server's type of the value there.
    QString TypeOf(const QString &column) const
    {
        if (!server) return QStringLiteral("typeof(%1)").arg(column);
        return QStringLiteral("CASE WHEN %1 IS NULL THEN 'null' ELSE CASE pg_typeof(%1)::text"
                              " WHEN 'double precision' THEN 'real' WHEN 'real' THEN 'real' WHEN 'integer' THEN 'integer'"
                              " WHEN 'bigint' THEN 'integer' WHEN 'smallint' THEN 'integer' WHEN 'bytea' THEN 'blob'"
                              " ELSE 'text' END END")
            .arg(column);
    }
    // SQL for the UTF-8 bytes of a text column, in upper-case hex.
    QString Utf8Hex(const QString &column) const
    {
        if (!server) return QStringLiteral("hex(%1)").arg(column);
        return QStringLiteral("upper(encode(convert_to(%1, 'UTF8'), 'hex'))").arg(column);
    }

    TestDatabase db;
    Engine engine;
    std::unique_ptr<TestPostgres> server;  // before a table made after it, which closes first
};

// Another program in the middle of a transaction on the store's database (the sqlite3 command, or
// psql), for as long as the object lives: sql runs in it, and what that locks stays locked until the
// object goes and rolls it back.
class OutsideTransaction
{
public:
    OutsideTransaction(const SpeciesStore &store, const QString &sql)
    {
        if (store.server)
            process_.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                                    QStringLiteral("-t"), QStringLiteral("-h"), TestPostgres::Host(),
                                                    QStringLiteral("-p"), QString::number(TestPostgres::Port()),
                                                    QStringLiteral("-d"), store.server->Name()});
        else
            process_.start(QStringLiteral("sqlite3"), {store.db.Path()});
        EXPECT_TRUE(process_.waitForStarted());
        process_.write((forEngine(sql, store.engine) + QStringLiteral("\nSELECT 'held';\n")).toUtf8());
        while (!output_.contains("held") && process_.waitForReadyRead(10000)) output_ += process_.readAll();
        EXPECT_TRUE(output_.contains("held")) << output_.toStdString() << process_.readAllStandardError().toStdString();
    }
    ~OutsideTransaction()
    {
        process_.write("ROLLBACK;\n");
        process_.closeWriteChannel();
        process_.waitForFinished();
    }
    OutsideTransaction(const OutsideTransaction &) = delete;
    OutsideTransaction &operator=(const OutsideTransaction &) = delete;

private:
    QProcess process_;
    QByteArray output_;
};

struct SpeciesData : SpeciesStore
{
    explicit SpeciesData(int n = 40, int window = 7, const QString &extraIni = "busy_timeout=200\n",
                         Engine engine = Engine::SQLite)
        : SpeciesStore(TestDatabase::SpeciesRows(n), extraIni, engine), rows(n)
    {
        if (skipped()) return;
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

// The same on the engine of the case: TEST_P on a suite derived from it, instantiated with BothEngines()
// and engineCaseName.
class SpeciesTableOn : public ::testing::WithParamInterface<Engine>, public SpeciesTable
{
protected:
    explicit SpeciesTableOn(int n = 40, int window = 7) : SpeciesTable(n, window, "busy_timeout=200\n", GetParam()) {}
};

// A test that makes its database itself (a SpeciesStore, a grid) on the engine of the case: the
// parameter, or the Engine in a tuple of them. Skipped on PostgreSQL without a server.
template <typename Param = Engine>
class OnEngine : public ::testing::TestWithParam<Param>
{
protected:
    static Engine engine()
    {
        if constexpr (std::is_same_v<Param, Engine>) return OnEngine::GetParam();
        else return std::get<Engine>(OnEngine::GetParam());
    }
    void SetUp() override
    {
        if (engine() == Engine::PostgreSQL && !TestPostgres::Available())
            GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    }
};
