/*
 * Builds throwaway databases by feeding SQL to the sqlite3 command, and points SHOAL_ALIASES at an
 * alias file beside the database. Both files live in the object's temporary folder, and the
 * destructor puts the environment back. The variable belongs to the whole process, so objects that
 * overlap must go in reverse order of creation.
 */
#include "TestDatabase.h"

#include <QFile>
#include <QProcess>
#include <stdexcept>

QString RunSqlite(const QString &file, const QString &sql)
{
    QProcess p;
    // With -bail sqlite3 stops at the first failing statement and exits with a nonzero code, which
    // becomes the exception below.
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), file});
    if (!p.waitForStarted()) throw std::runtime_error("sqlite3 command not found");
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(30000);
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitCode() != 0) throw std::runtime_error(("sqlite3: " + err).toStdString());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TestDatabase::TestDatabase(const QString &sql, const QString &extraIni)
    : path_(dir_.filePath(QStringLiteral("dbdemos.sqlite"))), oldAliases_(qgetenv("SHOAL_ALIASES")),
      hadAliases_(qEnvironmentVariableIsSet("SHOAL_ALIASES"))
{
    // The environment is changed last: if a step before it throws, the destructor does not run and
    // there is nothing to restore.
    RunSqlite(path_, sql);
    SetAliases(QStringLiteral("[DBDEMOS]\ndriver=sqlite\ndatabase=dbdemos.sqlite\n") + extraIni);
    qputenv("SHOAL_ALIASES", dir_.filePath(QStringLiteral("aliases.ini")).toLocal8Bit());
}

TestDatabase::~TestDatabase()
{
    // A variable that was unset is removed again, not left set to an empty value.
    if (hadAliases_) qputenv("SHOAL_ALIASES", oldAliases_);
    else qunsetenv("SHOAL_ALIASES");
}

QString TestDatabase::Sqlite(const QString &sql) const { return RunSqlite(path_, sql); }

void TestDatabase::SetAliases(const QString &ini) const
{
    QFile f(dir_.filePath(QStringLiteral("aliases.ini")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write aliases.ini");
    f.write(ini.toUtf8());
}

QString TestDatabase::SpeciesSchema()
{
    return QString::fromUtf8(R"sql(CREATE TABLE "biolife.DB" (
  "Species No" REAL NOT NULL PRIMARY KEY, "Category" VARCHAR(15), "Common_Name" VARCHAR(30),
  "Species Name" VARCHAR(40), "Length (cm)" REAL, "Length_In" REAL, "Notes" TEXT, "Graphic" BLOB);
)sql");
}

QString TestDatabase::SpeciesRows(int n)
{
    QString sql;
    // For i = 3 the row has key 30, 'Fish 3', 7.62 cm, 3 inches and null notes, as every third row
    // does.
    for (int i = 1; i <= n; ++i)
        sql += QStringLiteral("INSERT INTO \"biolife.DB\" VALUES (%1, 'Cat%2', 'Fish %2', 'Piscis %2', %3, %2, %4, NULL);\n")
                   .arg(i * 10).arg(i).arg(i * 2.54, 0, 'g', 15)
                   .arg(i % 3 == 0 ? QStringLiteral("NULL") : QStringLiteral("'note %1'").arg(i));
    return sql;
}
