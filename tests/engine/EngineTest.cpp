// The engine: aliases, opening a table, its errors, order, and what it leaves to other programs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <memory>

#include "Aliases.h"
#include "Connection.h"
#include "DataSource.h"
#include "Fields.h"
#include "Table.h"
#include "SpeciesTable.h"
#include "TestDatabase.h"

namespace {
QString speciesDb(int rows) { return TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(rows); }

// The cases about a table in the database, on SQLite and on the PostgreSQL server.
class TableErrors : public OnEngine<>
{
};
class PersistentFields : public OnEngine<>
{
};
class TableOrder : public OnEngine<>
{
};
class IdleDataset : public OnEngine<>
{
};

// Opens "biolife.DB" of DBDEMOS with the given persistent fields (or another table); returns the error
// message, or empty when it opened.
QString openError(const std::function<void(TTable *)> &addFields = {})
{
    TComponent owner(nullptr);
    auto *table = new TTable(&owner);
    table->SetName("Table1");
    table->DatabaseName = "DBDEMOS";
    table->TableName = "biolife.DB";
    if (addFields) addFields(table);
    try {
        table->Open();
    } catch (const Exception &e) {
        return QString(e.ClassName()) + ": " + e.Message();
    }
    return QString();
}

template <typename F>
F *field(TTable *table, const QString &fieldName)
{
    auto *f = new F(table->Owner());
    f->FieldName = fieldName;
    f->SetDataSet(table);
    return f;
}
}

TEST(Aliases, ComeFromTheNamedFileTheUserFileOrTheBuiltInDefault)
{
    TestDatabase db(speciesDb(1));
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());

    // SHOAL_ALIASES: a relative database path is taken from the INI file's folder.
    db.SetAliases("[dbdemos]\ndriver=sqlite\ndatabase=sub/../dbdemos.sqlite\nbusy_timeout=250\n");
    TAlias a = ResolveAlias("DBDEMOS");
    EXPECT_EQ(a.database, db.Path());
    EXPECT_EQ(a.busyTimeoutMs, 250);

    // Without SHOAL_ALIASES: the user's config folder, then an administrator's (the XDG config
    // folders, /etc/xdg by default), else the built-in sample database.
    const QByteArray named = qgetenv("SHOAL_ALIASES");
    qunsetenv("SHOAL_ALIASES");
    qputenv("XDG_CONFIG_DIRS", (home.filePath("empty") + ":" + home.filePath("xdg")).toLocal8Bit());
    const TAlias builtIn = ResolveAlias("DBDEMOS");
    EXPECT_EQ(builtIn.database, home.filePath("data") + "/shoal/dbdemos.sqlite");
    EXPECT_TRUE(builtIn.builtIn);
    const auto write = [&](const QString &file, const QByteArray &text) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(home.filePath("xdg/shoal/aliases.ini"), "[DBDEMOS]\ndatabase=/srv/site/fish.sqlite\n");
    EXPECT_EQ(ResolveAlias("DBDEMOS").database, "/srv/site/fish.sqlite");
    EXPECT_FALSE(ResolveAlias("DBDEMOS").builtIn);
    write(home.filePath("config/shoal/aliases.ini"), "[DBDEMOS]\ndatabase=/srv/shared/fish.sqlite\n");
    EXPECT_EQ(ResolveAlias("DBDEMOS").database, "/srv/shared/fish.sqlite");
    qputenv("SHOAL_ALIASES", named);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_DATA_HOME");
}

TEST(OpenErrors, NameWhatIsMissingAndCreateNothing)
{
    TestDatabase db(speciesDb(3));
    QFile junk(db.Folder() + "/junk.sqlite");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("these are not the bytes of a database\n");
    junk.close();

    const struct
    {
        const char *name;
        QString aliases;  // empty: keep the fixture's
        QString table;
        QString expected;
    } cases[] = {
        {"alias not defined", "[OTHER]\ndatabase=dbdemos.sqlite\n", "biolife.DB", "EDBEngineError: Alias DBDEMOS is not defined in "},
        {"unsupported driver", "[DBDEMOS]\ndriver=nosuchdriver\ndatabase=x\n", "biolife.DB", "Driver 'nosuchdriver' of alias DBDEMOS is not supported"},
        {"database file missing", "[DBDEMOS]\ndatabase=missing.sqlite\n", "biolife.DB", "Database file " + db.Folder() + "/missing.sqlite of alias DBDEMOS not found"},
        {"not a database", "[DBDEMOS]\ndatabase=junk.sqlite\n", "biolife.DB", "junk.sqlite (alias DBDEMOS) is not a database: file is not a database"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        db.SetAliases(c.aliases.isEmpty() ? "[DBDEMOS]\ndatabase=dbdemos.sqlite\n" : c.aliases);
        TComponent owner(nullptr);
        auto *table = new TTable(&owner);
        table->DatabaseName = "DBDEMOS";
        table->TableName = c.table;
        QString message;
        try {
            table->Open();
        } catch (const Exception &e) {
            message = QString(e.ClassName()) + ": " + e.Message();
        }
        EXPECT_TRUE(message.contains(c.expected)) << message.toStdString();
        EXPECT_FALSE(table->Active());
    }
    EXPECT_FALSE(QFileInfo::exists(db.Folder() + "/missing.sqlite"));
    ASSERT_TRUE(junk.open(QIODevice::ReadOnly));
    EXPECT_EQ(junk.readAll(), QByteArray("these are not the bytes of a database\n"));
}

TEST_P(TableErrors, AMissingTableOrAViewIsNamed)
{
    SpeciesStore store(TestDatabase::SpeciesRows(3) + "CREATE VIEW \"species.VIEW\" AS SELECT * FROM \"biolife.DB\";",
                       QString(), engine());
    const QString database = store.server ? QStringLiteral("%1 on server %2:%3")
                                                .arg(store.server->Name(), TestPostgres::Host())
                                                .arg(TestPostgres::Port())
                                          : store.db.Path();
    EXPECT_EQ(openError([](TTable *t) { t->TableName = "nosuch.DB"; }),
              "EDBEngineError: Table nosuch.DB not found in database " + database + " (alias DBDEMOS)");
    // SQLite could page a table without a key by its rowid, but a view has none; the server pages by key.
    EXPECT_EQ(openError([](TTable *t) { t->TableName = "species.VIEW"; }),
              engine() == Engine::SQLite ? "EDBEngineError: Table species.VIEW is a view: it has no key to browse it by"
                                         : "EDBEngineError: Table species.VIEW has no primary key to browse it by");
}

TEST_P(PersistentFields, MustExistWithTheirType)
{
    SpeciesStore store(TestDatabase::SpeciesRows(2), QString(), engine());
    // The message names the table and the database, so that the user knows which to look at.
    const QString in = " in table biolife.DB of " +
                       (store.server ? QStringLiteral("database %1 on server %2:%3")
                                           .arg(store.server->Name(), TestPostgres::Host())
                                           .arg(TestPostgres::Port())
                                     : store.db.Path());
    EXPECT_EQ(openError([](TTable *t) {
                  field<TFloatField>(t, "Species No");
                  field<TFloatField>(t, "Length_In");
              }),
              "");
    EXPECT_EQ(openError([](TTable *t) { field<TFloatField>(t, "Length_Inch"); }),
              "EDatabaseError: Table1: Field 'Length_Inch' not found" + in);
    EXPECT_EQ(openError([](TTable *t) { field<TFloatField>(t, "Category"); }),
              "EDatabaseError: Table1: Type mismatch for field 'Category'" + in + ", expecting: Float actual: String");
    EXPECT_EQ(openError([](TTable *t) { field<TStringField>(t, "Notes"); }),
              "EDatabaseError: Table1: Type mismatch for field 'Notes'" + in + ", expecting: String actual: Memo");
    EXPECT_EQ(openError([](TTable *t) { field<TGraphicField>(t, "Graphic"); }), "");
}

// Without a key SQLite keeps rows in rowid order; the server has no such order and refuses the table.
TEST_P(TableOrder, PrimaryKeyElseRowid)
{
    SpeciesStore store("INSERT INTO \"biolife.DB\" (\"Species No\") VALUES (30), (10), (20);"
                       "CREATE TABLE \"loose.DB\" (name VARCHAR(10));"
                       "INSERT INTO \"loose.DB\" VALUES ('c'), ('a'), ('b');",
                       QString(), engine());
    const QString loose = engine() == Engine::SQLite ? "c a b" : "EDBEngineError: Table loose.DB has no primary key to browse it by";
    for (const auto &[tableName, expected] : {std::pair{"biolife.DB", QString("10 20 30")}, std::pair{"loose.DB", loose}}) {
        TComponent owner(nullptr);
        auto *table = new TTable(&owner);
        table->DatabaseName = "DBDEMOS";
        table->TableName = tableName;
        QStringList seen;
        try {
            table->Open();
            for (table->First(); !table->Eof(); table->Next()) seen << table->Fields(0)->AsString();
        } catch (const Exception &e) {
            seen << QString(e.ClassName()) + ": " + e.Message();
        }
        EXPECT_EQ(seen.join(' '), expected) << tableName;
    }
}

TEST(Connection, QuotesNamesWholeAndRejectsMisspelledColumns)
{
    EXPECT_EQ(TConnection::Quote("biolife.DB"), "\"biolife.DB\"");
    EXPECT_EQ(TConnection::Quote("say \"hi\""), "\"say \"\"hi\"\"\"");
    TestDatabase db(speciesDb(1));
    auto connection = TConnection::ForAlias("DBDEMOS");
    QSqlQuery q(connection->Database());
    EXPECT_FALSE(q.exec("SELECT \"Length_Inch\" FROM \"biolife.DB\""));  // not the string 'Length_Inch'
    EXPECT_TRUE(q.exec("SELECT \"Length_In\" FROM \"biolife.DB\""));
}

TEST_P(IdleDataset, HoldsNoLock)
{
    SpeciesStore store(TestDatabase::SpeciesRows(100), QString(), engine());
    TComponent owner(nullptr);
    auto *table = new TTable(&owner);
    table->DatabaseName = "DBDEMOS";
    table->TableName = "biolife.DB";
    auto *source = new TDataSource(&owner);
    source->SetDataSet(table);
    TDataLink link;
    link.SetBufferCount(10);
    link.SetDataSource(source);
    table->Open();
    table->MoveBy(15);  // the window has moved past its first page
    // Another program writes at once, without waiting for a lock. On the server only a transaction left
    // open would hold one (any read takes a share of the table): the strongest lock is had at once.
    const QString update = "UPDATE \"biolife.DB\" SET \"Category\" = 'Other' WHERE \"Species No\" = 10;";
    EXPECT_NO_THROW(store.Sql(engine() == Engine::SQLite
                                  ? ".timeout 0\n" + update
                                  : "BEGIN; LOCK TABLE \"biolife.DB\" IN ACCESS EXCLUSIVE MODE NOWAIT; " + update + " COMMIT;"));
    EXPECT_EQ(store.Sql("SELECT \"Category\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"), "Other");
}

INSTANTIATE_TEST_SUITE_P(Engines, TableErrors, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, PersistentFields, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, TableOrder, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, IdleDataset, BothEngines(), engineCaseName);
