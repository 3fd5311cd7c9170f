/*
 * Creates a throwaway PostgreSQL database per object and drives the server by running the psql
 * command, so setup and checks do not go through the program's own database code. The constructor
 * creates the database, fills it, writes the alias file and only then redirects SHOAL_ALIASES; the
 * destructor restores the variable and drops the database. All SQL passes through RunPsql, which
 * turns a failing exit into an exception.
 */
#include "TestPostgres.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace {
// A double-quoted identifier: our names need none of it, but a name is never pasted in unquoted.
QString QuoteName(const QString &name) { return '"' + QString(name).replace('"', QStringLiteral("\"\"")) + '"'; }

// A destructor must not throw, nor may a failed constructor hide its own error behind this one: a
// database left behind goes with the server when CTest stops it.
void DropDatabase(const QString &name) noexcept
{
    try {
        // Connects to "postgres" because a server refuses to drop the database the session is
        // using.
        RunPsql(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE %1 WITH (FORCE);").arg(QuoteName(name)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "TestPostgres: could not drop %s: %s\n", qPrintable(name), e.what());
    }
}
}

bool TestPostgres::Available() { return !qEnvironmentVariableIsEmpty("SHOAL_TEST_PG_HOST"); }

QString TestPostgres::Host() { return qEnvironmentVariable("SHOAL_TEST_PG_HOST"); }

int TestPostgres::Port()
{
    // An unset or non-numeric port leaves ok false and gives 5432.
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("SHOAL_TEST_PG_PORT", &ok);
    return ok ? port : 5432;
}

QString RunPsql(const QString &database, const QString &sql)
{
    if (!TestPostgres::Available()) throw std::runtime_error("SHOAL_TEST_PG_HOST is not set: no test server");
    QProcess p;
    // -X ignores a personal psqlrc that could alter the output. Without ON_ERROR_STOP, psql would
    // carry on after a failed statement and still exit with 0.
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-v"),
             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), TestPostgres::Host(), QStringLiteral("-p"),
             QString::number(TestPostgres::Port()), QStringLiteral("-d"), database});
    if (!p.waitForStarted()) throw std::runtime_error("psql command not found");
    p.write(sql.toUtf8());
    // End of input is what makes psql quit.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("psql: " + (err.isEmpty() ? QStringLiteral("failed") : err)).toStdString());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TestPostgres::TestPostgres(const QString &sql, const QString &extraIni)
    : oldAliases_(qgetenv("SHOAL_ALIASES")), hadAliases_(qEnvironmentVariableIsSet("SHOAL_ALIASES"))
{
    // Unique across the processes that CTest runs side by side on the one server.
    static std::atomic<int> counter{0};
    // In process 4321 the first object gets shoal_test_4321_1, the second shoal_test_4321_2.
    name_ = QStringLiteral("shoal_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    RunPsql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1;").arg(QuoteName(name_)));
    try {
        if (!sql.isEmpty()) Psql(sql);
        SetAliases(QStringLiteral("[DBDEMOS]\ndriver=postgres\nhost=%1\nport=%2\ndbname=%3\n")
                       .arg(Host()).arg(Port()).arg(name_) + extraIni);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the new database
        // is dropped here.
        DropDatabase(name_);
        throw;
    }
    // Comes last, so a failed constructor leaves the environment untouched.
    qputenv("SHOAL_ALIASES", dir_.filePath(QStringLiteral("aliases.ini")).toLocal8Bit());
}

TestPostgres::~TestPostgres()
{
    // A variable that was unset before is removed again, not left set but empty.
    if (hadAliases_) qputenv("SHOAL_ALIASES", oldAliases_);
    else qunsetenv("SHOAL_ALIASES");
    DropDatabase(name_);
}

QString TestPostgres::Psql(const QString &sql) const { return RunPsql(name_, sql); }

void TestPostgres::SetAliases(const QString &ini) const
{
    QFile f(dir_.filePath(QStringLiteral("aliases.ini")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write aliases.ini");
    f.write(ini.toUtf8());
}
