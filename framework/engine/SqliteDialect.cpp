// SQLite: a database file opened through Qt's QSQLITE driver, with the library itself for what Qt does
// not reach (extended result codes, a busy handler, an interrupt).
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>
#include <sqlite3.h>

#include "Connection.h"
#include "Dialect.h"

namespace {
sqlite3 *sqliteHandle(const QSqlDriver *driver)
{
    const QVariant v = driver ? driver->handle() : QVariant();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}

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

class TSqliteDialect : public TDialect
{
public:
    void Open(TConnection &c) override
    {
        const TAlias &alias = c.Alias();
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            throw EDBEngineError(QStringLiteral("An error occurred while attempting to initialize the database engine "
                                                "(error $%1): the SQLite driver of Qt SQL is not installed")
                                     .arg(0x2C01, 4, 16, QLatin1Char('0')));
        if (alias.builtIn) ProvideUserSample(alias.database, alias.name);
        const QFileInfo file(alias.database);
        if (!file.exists())
            throw EDBEngineError(QStringLiteral("Database file %1 of alias %2 not found").arg(alias.database, alias.name));
        if (!file.isFile())
            throw EDBEngineError(QStringLiteral("%1 (alias %2) is not a database file").arg(alias.database, alias.name));

        QSqlDatabase &db = c.Database();
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c.Name());
        // mode=rw: opening never creates a missing file. The waits are our busy handler's (below).
        db.setDatabaseName(QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                           QStringLiteral("?mode=rw"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(TConnection::ReadWaitMs));
        if (!db.open()) {
            const QSqlError e = db.lastError();
            throw EDBEngineError(failureMessage(Step::Open, e.nativeErrorCode().toInt(), e.databaseText(), QString(),
                                                alias.database, alias.name),
                                 e.nativeErrorCode().toInt());
        }
        connection_ = &c;
        sqlite3 *h = sqliteHandle(db.driver());
        if (h) {
            // A misspelled double-quoted name must be an error, not a string literal.
            sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
            sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
            readOnly_ = sqlite3_db_readonly(h, "main") == 1;
            // Our own waiting for other programs' locks, so that a cancel ends it at once.
            sqlite3_busy_handler(h, &TSqliteDialect::busy, this);
            std::lock_guard lock(handleMutex_);
            handle_ = h;
        }
        // SQLite reads the file only now: a foreign file, a lock or a read-only folder shows here.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_schema"))) {
            const int code = errorCode(h, probe.lastError());
            const QString message =
                failureMessage(Step::Open, code, TConnection::ErrorText(probe), QString(), alias.database, alias.name);
            probe = QSqlQuery();
            Close(c);
            throw EDBEngineError(message, code);
        }
    }

    void Close(TConnection &c) override
    {
        {
            std::lock_guard lock(handleMutex_);
            handle_ = nullptr;
        }
        c.Database().close();
    }

    void Interrupt() override
    {
        std::lock_guard lock(handleMutex_);
        if (handle_) sqlite3_interrupt(handle_);
    }

    bool ReadOnly() const override { return readOnly_; }

    EDBEngineError Failure(const QSqlQuery &query, const QString &what, bool writing) const override
    {
        sqlite3 *h = sqliteHandle(query.driver());
        const int code = errorCode(h, query.lastError());
        const Step step = writing || (h && !sqlite3_get_autocommit(h)) ? Step::Write : Step::Read;
        const QString file = h ? QString::fromUtf8(sqlite3_db_filename(h, "main")) : QString();
        return EDBEngineError(failureMessage(step, code, TConnection::ErrorText(query), what, file), code);
    }

    void BeginWrite(TConnection &c, const QString &what) override
    {
        waitMs_ = c.Alias().busyTimeoutMs;
        // IMMEDIATE takes the write lock first, so a write that cannot get it has changed nothing.
        QSqlQuery begin(c.Database());
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) c.RaiseFailure(begin, what, true);
    }
    void EndWrite(TConnection &) override { waitMs_ = TConnection::ReadWaitMs; }
    void SetNoWait(TConnection &, bool noWait) override { waitMs_ = noWait ? 0 : TConnection::ReadWaitMs; }
    int LockWaitMs() const override { return waitMs_; }

    QString DatabaseText(const TAlias &alias) const override { return QStringLiteral("database ") + alias.database; }

    QString ColumnsSql() const override
    {
        // The kept counts are there when the table of them has the two columns read.
        return QStringLiteral(
            "SELECT name, type, pk, \"notnull\", (SELECT count(*) = 2 FROM pragma_table_xinfo('shoal_row_counts') "
            "WHERE name IN ('table_name', 'row_count')) FROM pragma_table_xinfo(?) WHERE hidden = 0 ORDER BY cid");
    }

    QString KeyWithoutPrimaryKey(TConnection &c, const QString &tableName) const override
    {
        // Without a primary key rows are kept in rowid order; a view has no rowid to page by.
        QSqlQuery kind = c.Prepare(QStringLiteral("SELECT type FROM sqlite_schema WHERE name = ?"));
        kind.addBindValue(tableName);
        c.Exec(kind, QStringLiteral("Table %1 cannot be read").arg(tableName));
        const bool view = kind.next() && kind.value(0).toString() == QLatin1String("view");
        kind.finish();
        if (view) throw EDBEngineError(QStringLiteral("Table %1 is a view: it has no key to browse it by").arg(tableName));
        return QStringLiteral("rowid");
    }

    QString SameValue() const override { return QStringLiteral(" IS ?"); }

    QString TextOf(const QString &name, TFieldType type) const override
    {
        if (type == ftString || type == ftMemo) return name;
        // A whole number as the grid shows it: "30", not SQLite's "30.0".
        if (type == ftFloat)
            return QStringLiteral("CASE WHEN %1 = CAST(%1 AS INTEGER) AND abs(%1) < 1e15 THEN "
                                  "CAST(CAST(%1 AS INTEGER) AS TEXT) ELSE CAST(%1 AS TEXT) END")
                .arg(name);
        return QStringLiteral("CAST(%1 AS TEXT)").arg(name);
    }
    // LIKE folds ASCII letters only.
    QString Like() const override { return QStringLiteral(" LIKE ? ESCAPE '\\'"); }

    QString ChangeCounterSql(bool keptCount) const override
    {
        // data_version moves when another connection commits to the file. The table's name is not
        // needed for it; bound it is harmless, so both engines' statements take the same values.
        return QStringLiteral("SELECT data_version%1 FROM pragma_data_version() WHERE ? IS NOT NULL")
            .arg(keptCount ? QStringLiteral(", (%1)").arg(KeptCountSql()) : QString());
    }

    std::optional<QStringList> DuplicateKeyColumns(const QString &message, const QString &tableName,
                                                   const QStringList &) const override
    {
        // SQLite names the columns as "table.column, table.column"; the table's name may hold dots itself.
        const qsizetype at = message.indexOf(QLatin1String("constraint failed: "));
        if (at < 0) return std::nullopt;
        QStringList columns = message.mid(at + 19).split(QStringLiteral(", "));
        const QString prefix = tableName + QLatin1Char('.');
        for (QString &column : columns)
            if (column.startsWith(prefix)) column.remove(0, prefix.size());
        return columns;
    }

    // A reader holds the file's shared lock, which a writer must wait out.
    bool LongReadsHoldWriters() const override { return true; }
    bool EmptiesSortFirst() const override { return true; }
    QString CollationOf(TConnection &c, const QString &tableName, const QString &column) const override
    {
        sqlite3 *h = sqliteHandle(c.Database().driver());
        const char *collation = nullptr;
        if (!h || sqlite3_table_column_metadata(h, "main", tableName.toUtf8().constData(), column.toUtf8().constData(),
                                                nullptr, &collation, nullptr, nullptr, nullptr) != SQLITE_OK ||
            !collation || qstricmp(collation, "BINARY") == 0)
            return QString();
        return QStringLiteral(" COLLATE ") + TConnection::Quote(QString::fromUtf8(collation));
    }

    // Each statement is a consistent view of its own: the builder's view holds while no other
    // connection has committed to the file since it began.
    void BeginSnapshot(TConnection &c) override { snapshotVersion_ = dataVersion(c); }
    bool SnapshotHolds(TConnection &c) override { return dataVersion(c) == snapshotVersion_; }
    bool EndSnapshot(TConnection &c) override { return SnapshotHolds(c); }

    qint64 CountInSnapshot(TConnection &c, const QString &sql, const QString &tableName) override
    {
        try {
            QSqlQuery q = c.Prepare(sql);
            q.bindValue(0, tableName);
            c.Exec(q, QStringLiteral("The kept row count cannot be read"));
            const qint64 rows = q.next() && !q.value(0).isNull() ? q.value(0).toLongLong() : -1;
            q.finish();
            return rows;
        } catch (const EDBEngineError &) {
            return -1;
        }
    }

private:
    static qint64 dataVersion(TConnection &c)
    {
        QSqlQuery q = c.Prepare(QStringLiteral("PRAGMA data_version"));
        c.Exec(q, QStringLiteral("Database %1 cannot be read").arg(c.Alias().database));
        const qint64 version = q.next() ? q.value(0).toLongLong() : -1;
        q.finish();
        return version;
    }

    // SQLite's busy handler: waits for another program's lock, up to waitMs_, and no longer once the
    // user has cancelled. The sleeps begin short and grow to 10 ms: most locks are a reader's step
    // (our own builders' among them) that ends within microseconds, and a first sleep of 10 ms would
    // add that much to the post that met it.
    static int busy(void *self, int attempt)
    {
        static constexpr int sleepsUs[] = {50, 100, 200, 500, 1000, 2000, 5000};
        auto *d = static_cast<TSqliteDialect *>(self);
        if (attempt == 0) d->busySince_.start();
        const qint64 leftUs = d->waitMs_ * 1000 - d->busySince_.nsecsElapsed() / 1000;
        if (leftUs <= 0 || (d->connection_ && d->connection_->Cancelled())) return 0;
        const int sleepUs = attempt < int(std::size(sleepsUs)) ? sleepsUs[attempt] : 10000;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<qint64>(leftUs, sleepUs)));
        return 1;
    }

    TConnection *connection_ = nullptr;
    std::mutex handleMutex_;  // Interrupt may come from any thread while the handle is closed
    sqlite3 *handle_ = nullptr;
    bool readOnly_ = false;
    int waitMs_ = TConnection::ReadWaitMs;
    QElapsedTimer busySince_;
    qint64 snapshotVersion_ = -1;
};
}

std::unique_ptr<TDialect> MakeSqliteDialect() { return std::make_unique<TSqliteDialect>(); }
