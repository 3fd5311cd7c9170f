#pragma once
// One open database per alias, shared by every dataset of that alias and closed with the last one.
// Its statements run on a thread of its own (DatabaseThread.h): the datasets call Run, which waits
// for the work with the window alive; everything else here runs on that thread only.
//
// Every failure raises EDBEngineError whose ErrorCode() is SQLite's extended result code of the
// failure (the server's SQLSTATE mapped to the nearest one by its dialect): e.g. 5 SQLITE_BUSY
// (another program holds the lock), 19 SQLITE_CONSTRAINT and its variants such as 1555
// SQLITE_CONSTRAINT_PRIMARYKEY, 8 SQLITE_READONLY and 1032 SQLITE_READONLY_DBMOVED (the file was
// replaced while open), 26 SQLITE_NOTADB, 10 SQLITE_IOERR (a lost server). ErrorCode() & 0xff is
// the primary code. 0 means the failure was not the engine's. A statement that fails after the user
// cancelled the wait for it raises ECancelled instead, unless the session was lost.
//
// Waiting for locks: a read waits at most ReadWaitMs for another program's lock, so a window whose
// database is locked elsewhere answers at once; only a write, between BeginWrite and Commit or
// Rollback, waits the alias's busy_timeout, and that wait can be cancelled.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <atomic>
#include <exception>
#include <memory>

#include "Aliases.h"
#include "DatabaseThread.h"
#include "Dialect.h"
#include "Exception.h"

class TConnection
{
public:
    static constexpr int ReadWaitMs = 250;

    // The alias's open database, opened when it is not yet, never creating a file: raises
    // EDBEngineError for an undefined alias, a missing file, a file locked by another program, a
    // file that is not a database, or a server that cannot be reached, naming it.
    static std::shared_ptr<TConnection> ForAlias(const QString &alias);
    // Begins opening the alias's database without waiting (a server's new session takes tens of
    // milliseconds: the window is built meanwhile). ForAlias then takes that connection and raises
    // what its opening raised. Does nothing for an alias that is open or opening, or that cannot be
    // read (ForAlias then says why).
    static void OpenAhead(const QString &alias);

    // A connection of its own, not shared through ForAlias (the key index builder's): begins opening
    // on its thread; the first Run waits for the opening and raises what it raised. A builder's
    // thread runs with TThreadPriority::Background.
    explicit TConnection(TAlias alias, TThreadPriority priority = TThreadPriority::Normal);
    // Runs what was handed in, closes the database and ends the thread. Call Cancel first to stop
    // work under way rather than wait for it.
    ~TConnection();
    TConnection(const TConnection &) = delete;
    TConnection &operator=(const TConnection &) = delete;

    const TAlias &Alias() const { return alias_; }
    TDialect &Dialect() { return *dialect_; }
    const TDialect &Dialect() const { return *dialect_; }
    bool ReadOnly() const { return dialect_->ReadOnly(); }
    // The database, for the user: "DBDEMOS (database fish on server db.example.org)".
    QString Where() const;

    // Runs work on the connection's thread and returns its result, raising what it raised, after
    // the opening (whose failure it raises). On the GUI thread the window stays alive meanwhile and
    // the user may cancel (Wait.h); on the connection's thread it runs at once.
    template <typename F>
    auto Run(F &&work) -> std::invoke_result_t<F &>
    {
        return thread_.Run(
            [&]() -> std::invoke_result_t<F &> {
                CheckOpen();
                Dialect().Settle();  // the dialect's own statements come before those of ours
                return work();
            },
            TWaitInfo{Where(), {}});
    }
    // Hands work to the connection's thread without waiting. It runs also when the opening failed:
    // it calls CheckOpen first.
    void Post(std::function<void()> work);
    // Any thread: cancels the work handed in so far and interrupts the statement under way.
    void Cancel() { thread_.Cancel(); }
    // On the connection's thread: whether the work under way was cancelled. Checked before every
    // statement, so that cancelled work stops at its next statement.
    bool Cancelled() const { return thread_.Cancelled(); }
    bool OnThread() const { return thread_.OnThread(); }

    // ---- on the connection's thread ----
    // Raises what the opening raised, if it failed.
    void CheckOpen() const
    {
        if (openFailure_) std::rethrow_exception(openFailure_);
    }
    QSqlDatabase &Database() { return db_; }
    // Ends the session before the connection goes (a builder's, once its work is done).
    void CloseSession() { dialect_->Close(*this); }
    // Qt SQL's name of the connection.
    const QString &Name() const { return name_; }
    // SQL identifiers are always quoted by us: wrapped in double quotes, inner quotes doubled,
    // never split on dots ("biolife.DB" is one name).
    static QString Quote(const QString &identifier);
    // A prepared statement; raises EDBEngineError with the database's message when it fails, after
    // what when given (a server plans it under the table's lock, and may find it busy).
    QSqlQuery Prepare(const QString &sql, const QString &what = QString());
    // Runs a prepared statement; what begins the message of a failure ("Table biolife.DB cannot be
    // read"), and the rest says what is wrong: "the database is locked: another program is writing
    // to it. Try again in a moment.", or the database's own message.
    void Exec(QSqlQuery &query, const QString &what);
    void ExecDirect(const QString &sql, const QString &what);
    // Raises the failure of query (see above); writing: it belongs to a write.
    [[noreturn]] void RaiseFailure(const QSqlQuery &query, const QString &what, bool writing = false);

    // A write: BeginWrite begins the transaction so that it waits the alias's busy_timeout for a
    // lock; Commit and Rollback end it and bring back the short read wait, also when they fail. When
    // Commit fails the transaction is still open: call Rollback. Rollback never raises (it runs while
    // another error is on its way), and does nothing harmful when no write is open.
    void BeginWrite(const QString &what);
    void Commit(const QString &what);
    void Rollback();
    bool Writing() const { return writing_; }

    // A failure that lost the server (ErrorCode() SQLITE_IOERR, "The next action connects again")
    // marks the connection lost; ReconnectIfLost, called first by every cursor call, opens it again
    // once and moves Generation(): statements prepared before belong to the old session.
    void MarkLostIf(const EDBEngineError &e);
    void ReconnectIfLost();
    int Generation() const { return generation_; }

    // The database's own message of a failed statement.
    static QString ErrorText(const QSqlQuery &query);

private:
    // What a statement that failed after a cancel says: nothing was done.
    static QString cancelledText(const QString &what, bool writing);

    TAlias alias_;
    std::unique_ptr<TDialect> dialect_;
    QString name_;
    QSqlDatabase db_;
    std::exception_ptr openFailure_;  // set on the thread before any other work runs
    bool lost_ = false;
    bool writing_ = false;
    int generation_ = 0;
    TDatabaseThread thread_;  // last: it ends first, before what its work uses
};
