#pragma once
// Real SQLite files in a temporary folder, an alias file pointing "DBDEMOS" at one of them, and the
// sqlite3 command to look at them from outside the process.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>

// GoogleTest prints QStrings as text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

class TestDatabase
{
public:
    // Creates <temp>/dbdemos.sqlite from sql (schema and rows) and points SHOAL_ALIASES at an alias
    // file defining DBDEMOS (and any extra INI text) for as long as the object lives.
    explicit TestDatabase(const QString &sql, const QString &extraIni = QString());
    ~TestDatabase();

    QString Path() const { return path_; }
    QString Folder() const { return dir_.path(); }
    // Runs sql through the sqlite3 command on the file; returns its output, lines joined by '\n'.
    QString Sqlite(const QString &sql) const;
    // Rewrites the alias file.
    void SetAliases(const QString &ini) const;

    // The species table's schema and a small fixture of it.
    static QString SpeciesSchema();
    // n species with keys 10, 20, ... and lengths in inches of i (so 1..n).
    static QString SpeciesRows(int n);

private:
    QTemporaryDir dir_;
    QString path_;
    QByteArray oldAliases_;
    bool hadAliases_;
};

// Runs sql through the sqlite3 command on file.
QString RunSqlite(const QString &file, const QString &sql);
