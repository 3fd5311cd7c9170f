#pragma once
// A fresh database on the private PostgreSQL server that CTest starts for the tests that require it
// (tests/support/pg-server.sh), an alias file pointing "DBDEMOS" at it, and the psql command to look
// at it from outside the process. The server is found through SHOAL_TEST_PG_HOST (its socket folder)
// and SHOAL_TEST_PG_PORT.
#include <QString>
#include <QTemporaryDir>

#include "TestDatabase.h"  // PrintTo for QString

class TestPostgres
{
public:
    // Whether a server was started for this test (false when the executable is run by hand).
    static bool Available();

    // Creates a database of a name of its own, runs sql (schema and rows) in it and points
    // SHOAL_ALIASES at an alias file defining DBDEMOS on it (and any extra INI text) for as long as the
    // object lives. The destructor drops the database, closing whatever connections are left on it.
    explicit TestPostgres(const QString &sql = QString(), const QString &extraIni = QString());
    ~TestPostgres();
    TestPostgres(const TestPostgres &) = delete;
    TestPostgres &operator=(const TestPostgres &) = delete;

    QString Name() const { return name_; }
    static QString Host();
    static int Port();
    // Runs sql through psql in the database; returns its unaligned output without headers, lines
    // joined by '\n'. Throws std::runtime_error with psql's message when a statement fails.
    QString Psql(const QString &sql) const;
    // Rewrites the alias file.
    void SetAliases(const QString &ini) const;

private:
    QTemporaryDir dir_;
    QString name_;
    QByteArray oldAliases_;
    bool hadAliases_;
};

// Runs sql through psql in database on the test server.
QString RunPsql(const QString &database, const QString &sql);
