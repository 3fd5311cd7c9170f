#include "Connection.h"

#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <sqlite3.h>

namespace {
QHash<QString, std::weak_ptr<TConnection>> &openConnections()
{
    static QHash<QString, std::weak_ptr<TConnection>> connections;
    return connections;
}

// Connections begun by OpenAhead and not yet taken by ForAlias.
using PendingOpens = QHash<QString, std::shared_ptr<TConnection>>;

PendingOpens &pendingOpens()
{
    // Qt SQL's list of connections is made first, so that at exit it is still there when a connection
    // never taken closes.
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
    std::shared_ptr<TConnection> connection = pendingOpens().take(key);
    if (!connection) connection = std::make_shared<TConnection>(alias);
    connection->Run([] {});  // the opening's failure, if any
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
    if (openConnections().value(key).lock() || pendingOpens().contains(key)) return;
    pendingOpens().insert(key, std::make_shared<TConnection>(alias));
}

TConnection::TConnection(TAlias alias, TThreadPriority priority)
    : alias_(std::move(alias)), dialect_(TDialect::For(alias_)), thread_(priority)
{
    static std::atomic<int> serial = 0;  // connections are made by several threads
    name_ = QStringLiteral("shoal-%1-%2").arg(alias_.name).arg(++serial);
    thread_.Interrupt = [this] { dialect_->Interrupt(); };
    thread_.Post([this] {
        try {
            dialect_->Open(*this);
        } catch (...) {
            openFailure_ = std::current_exception();
        }
    });
}

TConnection::~TConnection()
{
    Q_ASSERT_X(!thread_.OnThread(), "TConnection", "a connection destroyed by its own work");
    thread_.Post([this] {
        dialect_->Close(*this);
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    });
    // thread_ is destroyed last of the members and runs that before it ends.
}

QString TConnection::Where() const { return alias_.name + QStringLiteral(" (") + dialect_->DatabaseText(alias_) + ')'; }

void TConnection::Post(std::function<void()> work) { thread_.Post(std::move(work)); }

QString TConnection::Quote(const QString &identifier)
{
    QString quoted = identifier;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString TConnection::cancelledText(const QString &what, bool writing)
{
    const QString done = writing ? QStringLiteral("cancelled; nothing was written") : QStringLiteral("cancelled");
    return what.isEmpty() ? done.at(0).toUpper() + done.mid(1) : what + QStringLiteral(": ") + done;
}

void TConnection::RaiseFailure(const QSqlQuery &query, const QString &what, bool writing)
{
    writing = writing || writing_;
    EDBEngineError error = dialect_->Failure(query, what, writing);
    MarkLostIf(error);
    // The user stopped it: whatever the engine says of the interrupted statement, that is what
    // happened; but a lost server is worth knowing of.
    if (Cancelled() && !lost_) throw ECancelled(cancelledText(what, writing));
    throw error;
}

QSqlQuery TConnection::Prepare(const QString &sql, const QString &what)
{
    Q_ASSERT(OnThread());
    if (Cancelled()) throw ECancelled(cancelledText(what, writing_));
    dialect_->Settle();  // a server prepares a statement as it runs one
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) RaiseFailure(query, what);
    return query;
}

void TConnection::Exec(QSqlQuery &query, const QString &what)
{
    Q_ASSERT(OnThread());
    if (Cancelled()) {
        query.finish();
        throw ECancelled(cancelledText(what, writing_));
    }
    dialect_->Settle();
    if (!query.exec()) {
        try {
            RaiseFailure(query, what);  // before finish, which resets SQLite's code
        } catch (...) {
            query.finish();
            throw;
        }
    }
}

void TConnection::ExecDirect(const QString &sql, const QString &what)
{
    Q_ASSERT(OnThread());
    if (Cancelled()) throw ECancelled(cancelledText(what, writing_));
    dialect_->Settle();
    QSqlQuery query(db_);
    if (!query.exec(sql)) RaiseFailure(query, what);
}

void TConnection::BeginWrite(const QString &what)
{
    Q_ASSERT(OnThread());
    if (Cancelled()) throw ECancelled(cancelledText(what, true));
    writing_ = true;
    dialect_->Settle();
    try {
        dialect_->BeginWrite(*this, what);
    } catch (...) {
        Rollback();
        throw;
    }
}

void TConnection::Commit(const QString &what)
{
    // A cancel that came before the commit stops the write here: nothing was written.
    if (Cancelled()) throw ECancelled(cancelledText(what, true));
    dialect_->Settle();
    QSqlQuery commit(db_);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        try {
            RaiseFailure(commit, what, true);
        } catch (...) {
            dialect_->EndWrite(*this);
            throw;
        }
    }
    writing_ = false;
    dialect_->EndWrite(*this);
}

void TConnection::Rollback()
{
    dialect_->Settle();
    QSqlQuery rollback(db_);
    rollback.exec(QStringLiteral("ROLLBACK"));  // fails only when no write is open, which is what we want
    writing_ = false;
    dialect_->EndWrite(*this);
}

void TConnection::MarkLostIf(const EDBEngineError &e)
{
    if (dialect_->Reconnects() && e.ErrorCode() == SQLITE_IOERR) lost_ = true;
}

void TConnection::ReconnectIfLost()
{
    if (!dialect_->Reconnects() || (!lost_ && db_.isOpen())) return;
    dialect_->Reopen(*this);
    lost_ = false;
    writing_ = false;
    ++generation_;
}

QString TConnection::ErrorText(const QSqlQuery &query)
{
    const QSqlError e = query.lastError();
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}
