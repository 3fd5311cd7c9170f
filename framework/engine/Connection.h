#pragma once
// One open database per alias, shared by every dataset of that alias and closed with the last one.
//
// Every failure raises EDBEngineError whose ErrorCode() is SQLite's extended result code of the
// failure, read from the connection right after it: e.g. 5 SQLITE_BUSY (another program holds the
// lock), 19 SQLITE_CONSTRAINT and its variants such as 1555 SQLITE_CONSTRAINT_PRIMARYKEY, 8
// SQLITE_READONLY and 1032 SQLITE_READONLY_DBMOVED (the file was replaced while open), 26
// SQLITE_NOTADB. ErrorCode() & 0xff is the primary code. 0 means the failure was not SQLite's.
//
// Waiting for locks: a read waits at most ReadWaitMs for another program's lock, so a window whose file
// is locked elsewhere answers at once; only a write, between BeginWrite and Commit or Rollback, waits
// the alias's busy_timeout.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <memory>

#include "Aliases.h"
#include "Exception.h"

enum class TEngine { SQLite, PostgreSQL };

class TConnection
{
public:
    static constexpr int ReadWaitMs = 250;

    // Opens the alias's database, never creating a file: raises EDBEngineError for an undefined
    // alias, a missing file, a file locked by another program, or a file that is not a database, naming it.
    static std::shared_ptr<TConnection> ForAlias(const QString &alias);
    // Begins opening the alias's database on a thread of its own when it is on a server, whose new
    // session takes tens of milliseconds (the server starts a process for it, then the login and the
    // driver's own settings): the window is built meanwhile. ForAlias takes the connection, waiting
    // for it when need be, and raises what its opening raised. The driver is loaded here, on the
    // calling thread. Does nothing for a database file (open in a few milliseconds), an alias that is
    // open or opening, or one that cannot be read (ForAlias then says why).
    static void OpenAhead(const QString &alias);
    ~TConnection();

    const TAlias &Alias() const { return alias_; }
    QSqlDatabase &Database() { return db_; }
    bool ReadOnly() const { return readOnly_; }
    TEngine Engine() const { return engine_; }

    // SQL identifiers are always quoted by us: wrapped in double quotes, inner quotes doubled,
    // never split on dots ("biolife.DB" is one name).
    static QString Quote(const QString &identifier);
    // A prepared statement; raises EDBEngineError with the database's message when it fails.
    QSqlQuery Prepare(const QString &sql);
    // Runs a prepared statement; what begins the message of a failure ("Table biolife.DB cannot be
    // read"), and the rest says what is wrong: "the database is locked: another program is writing
    // to it. Try again in a moment.", or the database's own message.
    static void Exec(QSqlQuery &query, const QString &what);
    void ExecDirect(const QString &sql, const QString &what);

    // A write: BeginWrite sets the alias's busy_timeout and takes the write lock ("BEGIN IMMEDIATE");
    // Commit and Rollback end it and restore the short read wait, also when they fail. When Commit
    // fails the transaction is still open: call Rollback. Rollback never raises (it runs while another
    // error is on its way), and does nothing harmful when no write is open.
    void BeginWrite(const QString &what);
    void Commit(const QString &what);
    void Rollback();

    // PostgreSQL: a failure that lost the server (ErrorCode() SQLITE_IOERR, "The next action connects
    // again") marks the connection lost; ReconnectIfLost, called first by every cursor call, opens it
    // again once and moves Generation(): statements prepared before belong to the old session.
    void MarkLostIf(const EDBEngineError &e);
    void ReconnectIfLost();
    int Generation() const { return generation_; }

    // SQLite's data_version: it changes when another connection commits to the file (SQLite only).
    // wait false: fails at once under another program's lock instead of waiting the read wait (an idle
    // look must never stall the window).
    qint64 DataVersion(bool wait = true);

    // The database's own message of a failed statement.
    static QString ErrorText(const QSqlQuery &query);

    explicit TConnection(TAlias alias);

private:
    enum class Connect { Now, Later };
    TConnection(TAlias alias, Connect when);
    void openSqlite();
    // Qt's QPSQL driver over libpq, in two steps: the driver loaded and given the alias's settings
    // (checked when the alias was read), then the session started.
    void preparePostgres();
    void connectPostgres();
    void setBusyTimeout(int ms);

    TAlias alias_;
    QString connectionName_;
    QSqlDatabase db_;
    bool readOnly_ = false;
    TEngine engine_ = TEngine::SQLite;
    bool lost_ = false;
    int generation_ = 0;
    std::unique_ptr<QSqlQuery> dataVersion_;  // prepared once, finished after each read
};
