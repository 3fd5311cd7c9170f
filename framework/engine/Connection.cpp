#include "Connection.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <sqlite3.h>

#include "Exception.h"

namespace {
QHash<QString, std::weak_ptr<TConnection>> &openConnections()
{
    static QHash<QString, std::weak_ptr<TConnection>> connections;
    return connections;
}

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}
}

std::shared_ptr<TConnection> TConnection::ForAlias(const QString &aliasName)
{
    const TAlias alias = ResolveAlias(aliasName);
    const QString key = alias.name.toUpper();
    if (auto existing = openConnections().value(key).lock()) return existing;
    auto connection = std::make_shared<TConnection>(alias);
    openConnections().insert(key, connection);
    return connection;
}

TConnection::TConnection(TAlias alias) : alias_(std::move(alias))
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        throw EDBEngineError(QStringLiteral("An error occurred while attempting to initialize the database engine "
                                            "(error $%1): the SQLite driver of Qt SQL is not installed")
                                 .arg(0x2C01, 4, 16, QLatin1Char('0')));
    const QFileInfo file(alias_.database);
    if (!file.exists())
        throw EDBEngineError(QStringLiteral("Database file %1 of alias %2 not found").arg(alias_.database, alias_.name));
    if (!file.isFile())
        throw EDBEngineError(QStringLiteral("%1 (alias %2) is not a database file").arg(alias_.database, alias_.name));

    static int serial = 0;
    connectionName_ = QStringLiteral("shoal-%1-%2").arg(alias_.name).arg(++serial);
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    // mode=rw: opening never creates a missing file.
    db_.setDatabaseName(QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                        QStringLiteral("?mode=rw"));
    db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(alias_.busyTimeoutMs));
    if (!db_.open())
        throw EDBEngineError(QStringLiteral("Database %1 of alias %2 cannot be opened: %3")
                                 .arg(alias_.database, alias_.name, db_.lastError().databaseText()));
    if (sqlite3 *h = sqliteHandle(db_)) {
        // A misspelled double-quoted name must be an error, not a string literal.
        sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        readOnly_ = sqlite3_db_readonly(h, "main") == 1;
    }
    QSqlQuery probe(db_);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_schema"))) {
        const QString why = ErrorText(probe);
        probe = QSqlQuery();
        db_.close();
        throw EDBEngineError(QStringLiteral("%1 (alias %2) is not a database: %3").arg(alias_.database, alias_.name, why));
    }
}

TConnection::~TConnection()
{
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
    if (!query.prepare(sql)) throw EDBEngineError(ErrorText(query));
    return query;
}

void TConnection::Exec(QSqlQuery &query, const QString &what)
{
    if (!query.exec()) {
        const QString why = ErrorText(query);
        query.finish();
        throw EDBEngineError(what.isEmpty() ? why : what + QStringLiteral(": ") + why);
    }
}

void TConnection::ExecDirect(const QString &sql, const QString &what)
{
    QSqlQuery query(db_);
    if (!query.exec(sql)) throw EDBEngineError(what + QStringLiteral(": ") + ErrorText(query));
}

QString TConnection::ErrorText(const QSqlQuery &query)
{
    const QSqlError e = query.lastError();
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}
