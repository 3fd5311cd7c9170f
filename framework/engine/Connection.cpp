#include "Connection.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <atomic>
#include <thread>
#include <sqlite3.h>

#include "Exception.h"

namespace {
QHash<QString, std::weak_ptr<TConnection>> &openConnections()
{
    static QHash<QString, std::weak_ptr<TConnection>> connections;
    return connections;
}

sqlite3 *sqliteHandle(const QSqlDriver *driver)
{
    const QVariant v = driver ? driver->handle() : QVariant();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}

sqlite3 *sqliteHandle(const QSqlDatabase &db) { return sqliteHandle(db.driver()); }

// SQLite's extended result code of the failure e, read from the connection right after it. Qt reports
// only the primary code; an extended code of another primary code is left over from an earlier call.
int errorCode(sqlite3 *h, const QSqlError &e)
{
    if (e.nativeErrorCode().isEmpty()) return 0;  // Qt's own failure, such as a wrong number of values
    const int reported = e.nativeErrorCode().toInt();
    const int extended = h ? sqlite3_extended_errcode(h) : 0;
    return (extended & 0xff) == (reported & 0xff) ? extended : reported;
}

// A database in write-ahead-log mode has 2 as the read and write versions of its file header.
bool inWalMode(const QString &file)
{
    QFile f(file);
    const QByteArray header = f.open(QIODevice::ReadOnly) ? f.read(20) : QByteArray();
    return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

enum class Step { Open, Read, Write };

// The one place that turns a failure into a message. code is SQLite's extended result code and why
// its own text. Opening, the message names the file and the alias; otherwise what begins it.
QString failureMessage(Step step, int code, const QString &why, const QString &what, const QString &file,
                       const QString &alias = QString())
{
    const int primary = code & 0xff;
    const QString folder = QFileInfo(file).absolutePath();
    const auto filesBeside = [&] {
        return inWalMode(file)
            ? QStringLiteral("a database in write-ahead-log mode needs to create its -wal and -shm files beside it.")
            : QStringLiteral("a write needs to create its journal file beside it.");
    };
    if (step == Step::Open) {
        const QString database = QStringLiteral("Database %1 of alias %2").arg(file, alias);
        if (primary == SQLITE_NOTADB)
            return QStringLiteral("%1 (alias %2) is not a database: %3").arg(file, alias, why);
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            return database + QStringLiteral(" is locked by another program: try again when it has finished.");
        if (code == SQLITE_READONLY_DIRECTORY)
            return database +
                   QStringLiteral(" cannot be opened: its folder %1 is read-only, and %2").arg(folder, filesBeside());
        return database + QStringLiteral(" cannot be opened: ") + why;
    }
    QString reason;
    if (code == SQLITE_READONLY_DBMOVED)
        reason = QStringLiteral("database file %1 was replaced by another program while it was open: close Shoal and "
                                "start it again to open the new file.").arg(file);
    else if (code == SQLITE_READONLY_DIRECTORY)
        reason = QStringLiteral("the folder %1 of database %2 is read-only, and %3").arg(folder, file, filesBeside());
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        // A read meets only a writer's lock; a write also waits for readers to finish.
        reason = step == Step::Read
            ? QStringLiteral("the database is locked: another program is writing to it. Try again in a moment.")
            : QStringLiteral("the database is locked by another program. Try again in a moment.");
    else
        return what.isEmpty() ? why : what + QStringLiteral(": ") + why;
    if (what.isEmpty()) return reason.at(0).toUpper() + reason.mid(1);
    return what + QStringLiteral(": ") + reason;
}

// PostgreSQL's SQLSTATE of a failure as the nearest SQLite code, so that callers speak one vocabulary.
int postgresCode(const QString &sqlstate)
{
    if (sqlstate == QLatin1String("23505")) return SQLITE_CONSTRAINT_UNIQUE;
    if (sqlstate == QLatin1String("23502")) return SQLITE_CONSTRAINT_NOTNULL;
    if (sqlstate.startsWith(QLatin1String("23"))) return SQLITE_CONSTRAINT;
    if (sqlstate == QLatin1String("55P03") || sqlstate == QLatin1String("40P01")) return SQLITE_BUSY;
    if (sqlstate == QLatin1String("25006")) return SQLITE_READONLY;
    if (sqlstate.startsWith(QLatin1String("08")) || sqlstate.startsWith(QLatin1String("57P"))) return SQLITE_IOERR;
    return sqlstate.isEmpty() ? 0 : SQLITE_ERROR;
}

EDBEngineError postgresFailure(const QSqlQuery &query, const QString &what)
{
    const QSqlError e = query.lastError();
    QString why = TConnection::ErrorText(query).trimmed();
    int code = postgresCode(e.nativeErrorCode());
    // Qt's driver closes itself once it has seen the server go: every later statement is "not open".
    if (e.type() == QSqlError::ConnectionError || !query.driver()->isOpen() ||
        why.contains(QLatin1String("server closed the connection")) ||
        why.contains(QLatin1String("no connection to the server")))
        code = SQLITE_IOERR;
    if ((code & 0xff) == SQLITE_BUSY) why = QStringLiteral("the record is locked by another user. Try again in a moment.");
    if (code == SQLITE_IOERR)
        why = QStringLiteral("the connection to the server was lost (%1). The next action connects again.")
                  .arg(why.section(QLatin1Char('\n'), 0, 0));
    return EDBEngineError(what.isEmpty() ? why : what + QStringLiteral(": ") + why, code);
}

// The error of a failed statement of query; a write when writing or when a transaction is open.
EDBEngineError failure(const QSqlQuery &query, const QString &what, bool writing = false)
{
    if (query.driver() && query.driver()->dbmsType() == QSqlDriver::PostgreSQL) return postgresFailure(query, what);
    sqlite3 *h = sqliteHandle(query.driver());
    const int code = errorCode(h, query.lastError());
    const Step step = writing || (h && !sqlite3_get_autocommit(h)) ? Step::Write : Step::Read;
    const QString file = h ? QString::fromUtf8(sqlite3_db_filename(h, "main")) : QString();
    return EDBEngineError(failureMessage(step, code, TConnection::ErrorText(query), what, file), code);
}
}

namespace {
// A server session being started by OpenAhead. The thread is joined before anything else touches
// the connection; a destroyed entry (never taken, at exit) waits for its thread first.
struct PendingOpen
{
    std::shared_ptr<TConnection> connection;
    std::exception_ptr failure;
    std::thread thread;
    ~PendingOpen()
    {
        if (thread.joinable()) thread.join();
    }
};

using PendingOpens = QHash<QString, std::shared_ptr<PendingOpen>>;

PendingOpens &pendingOpens()
{
    // Qt SQL's list of connections is made first, so that at exit it is still there when an entry
    // never taken closes its connection.
    static PendingOpens pending = [] {
        QSqlDatabase::connectionNames();
        return PendingOpens();
    }();
    return pending;
}
}

std::shared_ptr<TConnection> TConnection::ForAlias(const QString &aliasName)
{
    const TAlias alias = ResolveAlias(aliasName);
    const QString key = alias.name.toUpper();
    if (auto existing = openConnections().value(key).lock()) return existing;
    std::shared_ptr<TConnection> connection;
    if (const std::shared_ptr<PendingOpen> pending = pendingOpens().take(key)) {
        pending->thread.join();
        if (pending->failure) std::rethrow_exception(pending->failure);
        connection = pending->connection;
    } else {
        connection = std::make_shared<TConnection>(alias);
    }
    openConnections().insert(key, connection);
    return connection;
}

void TConnection::OpenAhead(const QString &aliasName)
{
    TAlias alias;
    try {
        alias = ResolveAlias(aliasName);
    } catch (const Exception &) {
        return;
    }
    const QString key = alias.name.toUpper();
    if (alias.driver != QLatin1String("postgres") || openConnections().value(key).lock() ||
        pendingOpens().contains(key))
        return;
    auto pending = std::make_shared<PendingOpen>();
    try {
        pending->connection.reset(new TConnection(alias, Connect::Later));
    } catch (const Exception &) {
        return;  // no driver
    }
    // The driver belongs to this thread, but its opening posts no event and makes no object of its
    // own; nothing here touches it until the thread is joined.
    pending->thread = std::thread([connection = pending->connection.get(), failure = &pending->failure] {
        try {
            connection->connectPostgres();
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    pendingOpens().insert(key, pending);
}

TConnection::TConnection(TAlias alias) : TConnection(std::move(alias), Connect::Now) {}

TConnection::TConnection(TAlias alias, Connect when) : alias_(std::move(alias))
{
    static std::atomic<int> serial = 0;  // connections are also opened by background threads
    connectionName_ = QStringLiteral("shoal-%1-%2").arg(alias_.name).arg(++serial);
    if (alias_.driver == QLatin1String("postgres")) {
        preparePostgres();
        if (when == Connect::Now) connectPostgres();
    } else {
        openSqlite();
    }
}

void TConnection::preparePostgres()
{
    engine_ = TEngine::PostgreSQL;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        throw EDBEngineError(QStringLiteral("An error occurred while attempting to initialize the database engine "
                                            "(error $%1): the PostgreSQL driver of Qt SQL (libqt6sql6-psql) is not installed")
                                 .arg(0x2C01, 4, 16, QLatin1Char('0')));
    const TServerSettings &s = alias_.server;
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
    // Qt quotes these four into libpq's connection text; the others were checked when the alias was read.
    if (!s.host.isEmpty()) db_.setHostName(s.host);
    if (s.port) db_.setPort(s.port);
    if (!s.dbname.isEmpty()) db_.setDatabaseName(s.dbname);
    if (!s.user.isEmpty()) db_.setUserName(s.user);
    QStringList options;
    if (!s.service.isEmpty()) options << QStringLiteral("service=") + s.service;
    if (!s.sslmode.isEmpty()) options << QStringLiteral("sslmode=") + s.sslmode;
    options << QStringLiteral("connect_timeout=%1").arg(s.connectTimeout ? s.connectTimeout : 10);
    options << QStringLiteral("application_name=shoal");
    db_.setConnectOptions(options.join(QLatin1Char(';')));
}

void TConnection::connectPostgres()
{
    if (!db_.open()) {
        const QString why = db_.lastError().databaseText().trimmed();
        QString message;
        if (why.contains(QLatin1String("authentication failed")) || why.contains(QLatin1String("no password supplied")))
            message = QStringLiteral("Alias %1: the server refused the login for %2: authentication failed (%3)");
        else if (why.contains(QLatin1String("does not exist")))
            message = QStringLiteral("Alias %1: %2 does not exist (%3)");
        else
            message = QStringLiteral("Alias %1: cannot connect to %2 (%3)");
        throw EDBEngineError(message.arg(alias_.name, alias_.database, why), SQLITE_CANTOPEN);
    }
}

void TConnection::MarkLostIf(const EDBEngineError &e)
{
    if (engine_ == TEngine::PostgreSQL && e.ErrorCode() == SQLITE_IOERR) lost_ = true;
}

void TConnection::ReconnectIfLost()
{
    if (engine_ != TEngine::PostgreSQL || (!lost_ && db_.isOpen())) return;
    db_.close();
    if (!db_.open())
        throw EDBEngineError(QStringLiteral("Alias %1: cannot connect to %2 again (%3)")
                                 .arg(alias_.name, alias_.database, db_.lastError().databaseText().trimmed()),
                             SQLITE_IOERR);
    lost_ = false;
    ++generation_;
}

void TConnection::openSqlite()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        throw EDBEngineError(QStringLiteral("An error occurred while attempting to initialize the database engine "
                                            "(error $%1): the SQLite driver of Qt SQL is not installed")
                                 .arg(0x2C01, 4, 16, QLatin1Char('0')));
    if (alias_.builtIn) ProvideUserSample(alias_.database, alias_.name);
    const QFileInfo file(alias_.database);
    if (!file.exists())
        throw EDBEngineError(QStringLiteral("Database file %1 of alias %2 not found").arg(alias_.database, alias_.name));
    if (!file.isFile())
        throw EDBEngineError(QStringLiteral("%1 (alias %2) is not a database file").arg(alias_.database, alias_.name));

    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    // mode=rw: opening never creates a missing file. Reads wait briefly; BeginWrite sets the alias's wait.
    db_.setDatabaseName(QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                        QStringLiteral("?mode=rw"));
    db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(ReadWaitMs));
    if (!db_.open()) {
        const QSqlError e = db_.lastError();
        throw EDBEngineError(failureMessage(Step::Open, e.nativeErrorCode().toInt(), e.databaseText(), QString(),
                                            alias_.database, alias_.name),
                             e.nativeErrorCode().toInt());
    }
    sqlite3 *h = sqliteHandle(db_);
    if (h) {
        // A misspelled double-quoted name must be an error, not a string literal.
        sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        readOnly_ = sqlite3_db_readonly(h, "main") == 1;
    }
    // SQLite reads the file only now: a foreign file, a lock or a read-only folder shows here.
    QSqlQuery probe(db_);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_schema"))) {
        const int code = errorCode(h, probe.lastError());
        const QString message =
            failureMessage(Step::Open, code, ErrorText(probe), QString(), alias_.database, alias_.name);
        probe = QSqlQuery();
        db_.close();
        throw EDBEngineError(message, code);
    }
}

TConnection::~TConnection()
{
    dataVersion_.reset();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

QString TConnection::Quote(const QString &identifier)
{
    QString quoted = identifier;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QSqlQuery TConnection::Prepare(const QString &sql)
{
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) throw failure(query, QString());
    return query;
}

void TConnection::Exec(QSqlQuery &query, const QString &what)
{
    if (!query.exec()) {
        const EDBEngineError error = failure(query, what);  // before finish, which resets SQLite's code
        query.finish();
        throw error;
    }
}

void TConnection::ExecDirect(const QString &sql, const QString &what)
{
    QSqlQuery query(db_);
    if (!query.exec(sql)) throw failure(query, what);
}

void TConnection::setBusyTimeout(int ms)
{
    if (sqlite3 *h = sqliteHandle(db_)) sqlite3_busy_timeout(h, ms);
}

void TConnection::BeginWrite(const QString &what)
{
    QSqlQuery begin(db_);
    if (engine_ == TEngine::PostgreSQL) {
        // Row locks are taken by the write itself; waiting for another user's is bounded like SQLite's.
        if (!begin.exec(QStringLiteral("BEGIN")) ||
            !begin.exec(QStringLiteral("SET LOCAL lock_timeout = %1").arg(alias_.busyTimeoutMs))) {
            const EDBEngineError error = failure(begin, what, true);
            MarkLostIf(error);
            Rollback();
            throw error;
        }
        return;
    }
    setBusyTimeout(alias_.busyTimeoutMs);
    // IMMEDIATE takes the write lock first, so a write that cannot get it has changed nothing.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const EDBEngineError error = failure(begin, what, true);
        setBusyTimeout(ReadWaitMs);
        throw error;
    }
}

void TConnection::Commit(const QString &what)
{
    QSqlQuery commit(db_);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        const EDBEngineError error = failure(commit, what, true);
        MarkLostIf(error);
        setBusyTimeout(ReadWaitMs);
        throw error;
    }
    setBusyTimeout(ReadWaitMs);
}

void TConnection::Rollback()
{
    QSqlQuery rollback(db_);
    rollback.exec(QStringLiteral("ROLLBACK"));  // fails only when no write is open, which is what we want
    setBusyTimeout(ReadWaitMs);
}

qint64 TConnection::DataVersion(bool wait)
{
    if (!dataVersion_) dataVersion_ = std::make_unique<QSqlQuery>(Prepare(QStringLiteral("PRAGMA data_version")));
    const QString what = QStringLiteral("Database %1 cannot be read").arg(alias_.database);
    if (!wait) setBusyTimeout(0);
    struct RestoreWait
    {
        TConnection *c;
        bool restore;
        ~RestoreWait()
        {
            if (restore) c->setBusyTimeout(ReadWaitMs);
        }
    } restoreWait{this, !wait};
    Exec(*dataVersion_, what);
    if (!dataVersion_->next()) {  // exec has read the row already: none means it failed
        const EDBEngineError error = failure(*dataVersion_, what);
        dataVersion_->finish();
        throw error;
    }
    const qint64 version = dataVersion_->value(0).toLongLong();
    dataVersion_->finish();  // holds no read lock between calls
    return version;
}

QString TConnection::ErrorText(const QSqlQuery &query)
{
    const QSqlError e = query.lastError();
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}
