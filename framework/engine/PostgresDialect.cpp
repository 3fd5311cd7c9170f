// PostgreSQL: a server session through Qt's QPSQL driver over libpq, whose cancel request is reached
// through the driver's handle.
#include <QSqlDriver>
#include <QSqlError>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>

#include "Connection.h"
#include "Dialect.h"

namespace {
// libpq's cancel request, looked up in the library that Qt's driver has loaded, so that Shoal does not
// depend on libpq where nobody uses a server. Its C interface has been the same since PostgreSQL 7.4.
extern "C" {
struct pg_conn;
struct pg_cancel;
}
struct LibpqCancel
{
    pg_cancel *(*getCancel)(pg_conn *) = nullptr;
    int (*cancel)(pg_cancel *, char *, int) = nullptr;
    void (*freeCancel)(pg_cancel *) = nullptr;

    static const LibpqCancel &Get()
    {
        static const LibpqCancel functions = [] {
            LibpqCancel f;
            if (void *lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD)) {
                f.getCancel = reinterpret_cast<decltype(f.getCancel)>(dlsym(lib, "PQgetCancel"));
                f.cancel = reinterpret_cast<decltype(f.cancel)>(dlsym(lib, "PQcancel"));
                f.freeCancel = reinterpret_cast<decltype(f.freeCancel)>(dlsym(lib, "PQfreeCancel"));
            }
            if (!f.getCancel || !f.cancel || !f.freeCancel) f = LibpqCancel();
            return f;
        }();
        return functions;
    }
};

// What a session needs to be cancelled: made on the session's thread, used from any.
using CancelHandle = std::shared_ptr<pg_cancel>;

CancelHandle cancelHandle(const QSqlDriver *driver)
{
    const LibpqCancel &pq = LibpqCancel::Get();
    const QVariant v = driver ? driver->handle() : QVariant();
    // Qt registers the handle under libpq's struct name, "pg_conn*" (PGconn is its typedef).
    if (!pq.getCancel || !v.isValid() || (qstrcmp(v.typeName(), "pg_conn*") != 0 && qstrcmp(v.typeName(), "PGconn*") != 0))
        return nullptr;
    pg_cancel *handle = pq.getCancel(*static_cast<pg_conn *const *>(v.constData()));
    return handle ? CancelHandle(handle, pq.freeCancel) : nullptr;
}

// PostgreSQL's SQLSTATE of a failure as the nearest SQLite code, so that callers speak one vocabulary.
int postgresCode(const QString &sqlstate)
{
    if (sqlstate == QLatin1String("23505")) return SQLITE_CONSTRAINT_UNIQUE;
    if (sqlstate == QLatin1String("23502")) return SQLITE_CONSTRAINT_NOTNULL;
    if (sqlstate.startsWith(QLatin1String("23"))) return SQLITE_CONSTRAINT;
    if (sqlstate == QLatin1String("55P03") || sqlstate == QLatin1String("40P01")) return SQLITE_BUSY;
    if (sqlstate == QLatin1String("25006")) return SQLITE_READONLY;
    if (sqlstate == QLatin1String("57014")) return SQLITE_INTERRUPT;  // canceled at our request
    if (sqlstate.startsWith(QLatin1String("08")) || sqlstate.startsWith(QLatin1String("57P"))) return SQLITE_IOERR;
    return sqlstate.isEmpty() ? 0 : SQLITE_ERROR;
}

class TPostgresDialect : public TDialect
{
public:
    void Open(TConnection &c) override
    {
        const TAlias &alias = c.Alias();
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            throw EDBEngineError(QStringLiteral("An error occurred while attempting to initialize the database engine "
                                                "(error $%1): the PostgreSQL driver of Qt SQL (libqt6sql6-psql) is not installed")
                                     .arg(0x2C01, 4, 16, QLatin1Char('0')));
        const TServerSettings &s = alias.server;
        QSqlDatabase &db = c.Database();
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), c.Name());
        // Qt quotes these four into libpq's connection text; the others were checked when the alias was read.
        if (!s.host.isEmpty()) db.setHostName(s.host);
        if (s.port) db.setPort(s.port);
        if (!s.dbname.isEmpty()) db.setDatabaseName(s.dbname);
        if (!s.user.isEmpty()) db.setUserName(s.user);
        QStringList options;
        if (!s.service.isEmpty()) options << QStringLiteral("service=") + s.service;
        if (!s.sslmode.isEmpty()) options << QStringLiteral("sslmode=") + s.sslmode;
        options << QStringLiteral("connect_timeout=%1").arg(s.connectTimeout ? s.connectTimeout : 10);
        options << QStringLiteral("application_name=shoal");
        // A server that went away (a cut network) is found in seconds rather than the system's minutes.
        options << QStringLiteral("keepalives=1") << QStringLiteral("keepalives_idle=%1").arg(s.keepalivesIdle)
                << QStringLiteral("keepalives_interval=%1").arg(s.keepalivesInterval)
                << QStringLiteral("keepalives_count=%1").arg(s.keepalivesCount)
                << QStringLiteral("tcp_user_timeout=%1").arg(s.tcpUserTimeoutMs);
        db.setConnectOptions(options.join(QLatin1Char(';')));
        connect(c, false);
    }

    void Close(TConnection &c) override
    {
        setCancel(nullptr);
        c.Database().close();
    }

    bool Reconnects() const override { return true; }

    void Reopen(TConnection &c) override
    {
        Close(c);
        connect(c, true);
    }

    void Interrupt() override
    {
        CancelHandle handle;
        {
            std::lock_guard lock(cancelMutex_);
            handle = cancel_;
        }
        if (!handle) return;
        // The request is a connection of its own to the server, which may be slow to answer or gone:
        // sent from a thread of its own, so that nobody waits for it.
        {
            std::lock_guard lock(requests_->mutex);
            ++requests_->underWay;
        }
        std::thread([handle, requests = requests_] {
            char why[256];
            LibpqCancel::Get().cancel(handle.get(), why, int(sizeof why));
            {
                std::lock_guard lock(requests->mutex);
                --requests->underWay;
            }
            requests->done.notify_all();
        }).detach();
    }

    void Settle() override
    {
        // A cancel request is a message to the server, which stops whatever the session runs when it
        // arrives: one sent as the statement it was for ended would stop the next. Once libpq has
        // delivered it, the server has signalled the session, which ignores it while idle. A server
        // that does not answer fails the statement anyway: waited for a second at most.
        std::unique_lock lock(requests_->mutex);
        requests_->done.wait_for(lock, std::chrono::seconds(1), [&] { return requests_->underWay == 0; });
    }

    EDBEngineError Failure(const QSqlQuery &query, const QString &what, bool writing) const override
    {
        const QSqlError e = query.lastError();
        QString why = TConnection::ErrorText(query).trimmed();
        int code = postgresCode(e.nativeErrorCode());
        // Qt's driver closes itself once it has seen the server go: every later statement is "not open".
        if (e.type() == QSqlError::ConnectionError || !query.driver()->isOpen() ||
            why.contains(QLatin1String("server closed the connection")) ||
            why.contains(QLatin1String("no connection to the server")))
            code = SQLITE_IOERR;
        if ((code & 0xff) == SQLITE_BUSY)
            why = writing ? QStringLiteral("the record is locked by another user. Try again in a moment.")
                          : QStringLiteral("the table is locked by another user. Try again in a moment.");
        if (code == SQLITE_IOERR)
            why = QStringLiteral("the connection to the server was lost (%1). The next action connects again.")
                      .arg(why.section(QLatin1Char('\n'), 0, 0));
        return EDBEngineError(what.isEmpty() ? why : what + QStringLiteral(": ") + why, code);
    }

    void BeginWrite(TConnection &c, const QString &what) override
    {
        // Row locks are taken by the write itself; waiting for another user's is bounded like SQLite's.
        QSqlQuery begin(c.Database());
        if (!begin.exec(QStringLiteral("BEGIN")) ||
            !begin.exec(QStringLiteral("SET LOCAL lock_timeout = %1").arg(c.Alias().busyTimeoutMs)))
            c.RaiseFailure(begin, what, true);
    }

    QString DatabaseText(const TAlias &alias) const override { return alias.database; }  // "database fish on server ..."

    QString ColumnsSql() const override
    {
        return QStringLiteral(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod), COALESCE((SELECT k.place FROM "
            "pg_index ix, unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, place) WHERE ix.indrelid "
            "= a.attrelid AND ix.indisprimary AND k.attnum = a.attnum), 0), a.attnotnull::int, "
            "COALESCE(has_table_privilege(to_regclass('shoal_row_counts'), 'SELECT'), false)::int FROM "
            "pg_attribute a WHERE a.attrelid = to_regclass(quote_ident(?)) AND a.attnum > 0 AND NOT "
            "a.attisdropped ORDER BY a.attnum");
    }

    QString KeyWithoutPrimaryKey(TConnection &, const QString &tableName) const override
    {
        throw EDBEngineError(QStringLiteral("Table %1 has no primary key to browse it by").arg(tableName));
    }

    QString SameValue() const override { return QStringLiteral(" IS NOT DISTINCT FROM ?"); }
    // Also a string of a type that has no ILIKE.
    QString TextOf(const QString &name, TFieldType) const override { return QStringLiteral("CAST(%1 AS text)").arg(name); }
    // ILIKE folds every letter.
    QString Like() const override { return QStringLiteral(" ILIKE ? ESCAPE E'\\\\'"); }

    QString ChangeCounterSql(bool keptCount) const override
    {
        // The functions behind pg_stat_user_tables' n_tup_ins, n_tup_upd and n_tup_del, called
        // directly: the view's joins cost a new session milliseconds. Every committed insert, update
        // and delete moves them, shown to other sessions within about a second of the commit. The
        // kept count in the same statement is current at once. A missing table gives 0.
        return QStringLiteral("SELECT COALESCE(pg_stat_get_tuples_inserted(t.oid) + pg_stat_get_tuples_updated(t.oid) "
                              "+ pg_stat_get_tuples_deleted(t.oid), 0)%1 "
                              "FROM (SELECT to_regclass(quote_ident(?))::oid AS oid) t")
            .arg(keptCount ? QStringLiteral(", (%1)").arg(KeptCountSql()) : QString());
    }
    bool OwnWritesMoveCounter() const override { return true; }

    void AfterOwnWrite(TConnection &c) override
    {
        // Our session's counters reach the statistics when it is next idle, rather than up to 10 s
        // later, so the change check never mistakes another user's write for ours for long.
        try {
            c.ExecDirect(QStringLiteral("SELECT pg_stat_force_next_flush()"), QString());
        } catch (const EDatabaseError &) {
            // the write has committed: only the next call notices a lost server
        }
    }

    bool CountStartsSlowly() const override { return true; }

    std::optional<QStringList> DuplicateKeyColumns(const QString &message, const QString &,
                                                   const QStringList &keyColumns) const override
    {
        // The server names the constraint: the primary key's is "<table>_pkey".
        if (!message.contains(QLatin1String("_pkey"))) return std::nullopt;
        QStringList columns;
        for (const QString &k : keyColumns) columns << k.mid(1, k.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
        return columns;
    }

    // One read-only snapshot for the whole build.
    void BeginSnapshot(TConnection &c) override
    {
        c.ExecDirect(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), QStringLiteral("The keys cannot be read"));
    }
    bool SnapshotHolds(TConnection &) override { return true; }
    bool EndSnapshot(TConnection &c) override
    {
        c.ExecDirect(QStringLiteral("COMMIT"), QStringLiteral("The keys cannot be read"));
        return true;
    }

    qint64 CountInSnapshot(TConnection &c, const QString &sql, const QString &tableName) override
    {
        // A failed statement spoils the snapshot's transaction: only to the savepoint.
        const QString what = QStringLiteral("The kept row count cannot be read");
        c.ExecDirect(QStringLiteral("SAVEPOINT stored_count"), what);
        try {
            QSqlQuery q = c.Prepare(sql);
            q.bindValue(0, tableName);
            c.Exec(q, what);
            const qint64 rows = q.next() && !q.value(0).isNull() ? q.value(0).toLongLong() : -1;
            q.finish();
            c.ExecDirect(QStringLiteral("RELEASE SAVEPOINT stored_count"), what);
            return rows;
        } catch (const EDBEngineError &) {
            c.ExecDirect(QStringLiteral("ROLLBACK TO SAVEPOINT stored_count"), what);
            return -1;
        }
    }

    void FoldKeptCount(TConnection &c, const QString &tableName) override
    {
        // data/row-counts-postgres.sql's function; an older form of the counts has none.
        try {
            QSqlQuery q = c.Prepare(QStringLiteral("SELECT shoal_fold_row_counts(?) WHERE to_regprocedure("
                                                   "'shoal_fold_row_counts(text)') IS NOT NULL"));
            q.bindValue(0, tableName);
            c.Exec(q, QStringLiteral("The kept row count cannot be folded"));
            q.finish();
        } catch (const EDatabaseError &) {
            // left as it is: reading it sums a few more rows
        }
    }

private:
    // Starts the session: the login, then the short wait for locks that every read has (a write sets
    // its own), and what a cancel needs.
    void connect(TConnection &c, bool again)
    {
        const TAlias &alias = c.Alias();
        QSqlDatabase &db = c.Database();
        if (!db.open()) {
            const QString why = db.lastError().databaseText().trimmed();
            if (again)
                throw EDBEngineError(QStringLiteral("Alias %1: cannot connect to %2 again (%3)").arg(alias.name, alias.database, why),
                                     SQLITE_IOERR);
            QString message;
            if (why.contains(QLatin1String("authentication failed")) || why.contains(QLatin1String("no password supplied")))
                message = QStringLiteral("Alias %1: the server refused the login for %2: authentication failed (%3)");
            else if (why.contains(QLatin1String("does not exist")))
                message = QStringLiteral("Alias %1: %2 does not exist (%3)");
            else
                message = QStringLiteral("Alias %1: cannot connect to %2 (%3)");
            throw EDBEngineError(message.arg(alias.name, alias.database, why), SQLITE_CANTOPEN);
        }
        // The server's end of the session gets our keepalives and tcp_user_timeout too. Its own default
        // is the system's two hours, and a session cut off by the network inside a write (before its
        // COMMIT arrived) would hold that write's row locks all along: the post made again once the
        // network is back would wait for them and say the record is locked by another user. A server
        // before 12 has no tcp_user_timeout and keeps its own settings.
        const TServerSettings &s = alias.server;
        const QString lockWait = QStringLiteral("SET lock_timeout = %1").arg(TConnection::ReadWaitMs);
        const QString serverEnd = QStringLiteral("; SET tcp_keepalives_idle = %1; SET tcp_keepalives_interval = %2; "
                                                 "SET tcp_keepalives_count = %3; SET tcp_user_timeout = %4")
                                      .arg(s.keepalivesIdle)
                                      .arg(s.keepalivesInterval)
                                      .arg(s.keepalivesCount)
                                      .arg(s.tcpUserTimeoutMs);
        QSqlQuery wait(db);
        if (!wait.exec(lockWait + serverEnd) && !wait.exec(lockWait)) {
            const EDBEngineError error = Failure(wait, QStringLiteral("Alias %1").arg(alias.name), false);
            wait = QSqlQuery();
            db.close();
            throw error;
        }
        setCancel(cancelHandle(db.driver()));
    }

    void setCancel(CancelHandle handle)
    {
        std::lock_guard lock(cancelMutex_);
        cancel_ = std::move(handle);
    }

    std::mutex cancelMutex_;
    struct CancelRequests
    {
        std::mutex mutex;
        std::condition_variable done;
        int underWay = 0;
    };
    std::shared_ptr<CancelRequests> requests_ = std::make_shared<CancelRequests>();
    CancelHandle cancel_;
};
}

std::unique_ptr<TDialect> MakePostgresDialect() { return std::make_unique<TPostgresDialect>(); }
