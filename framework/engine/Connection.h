#pragma once
// One open database per alias, shared by every dataset of that alias and closed with the last one.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <memory>

#include "Aliases.h"

class TConnection
{
public:
    // Opens the alias's database, never creating a file: raises EDBEngineError for an undefined
    // alias, a missing file, or a file that is not a database, naming it.
    static std::shared_ptr<TConnection> ForAlias(const QString &alias);
    ~TConnection();

    const TAlias &Alias() const { return alias_; }
    QSqlDatabase &Database() { return db_; }
    bool ReadOnly() const { return readOnly_; }

    // SQL identifiers are always quoted by us: wrapped in double quotes, inner quotes doubled,
    // never split on dots ("biolife.DB" is one name).
    static QString Quote(const QString &identifier);
    // A prepared statement; raises EDBEngineError with the database's message when it fails.
    QSqlQuery Prepare(const QString &sql);
    static void Exec(QSqlQuery &query, const QString &what);
    void ExecDirect(const QString &sql, const QString &what);

    // The database's own message of a failed statement.
    static QString ErrorText(const QSqlQuery &query);

    explicit TConnection(TAlias alias);

private:
    TAlias alias_;
    QString connectionName_;
    QSqlDatabase db_;
    bool readOnly_ = false;
};
