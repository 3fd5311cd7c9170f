/*
 * Picks an alias's engine dialect and words the kept-count query.
 */
#include "Dialect.h"

std::unique_ptr<TDialect> MakeSqliteDialect();    // SqliteDialect.cpp
std::unique_ptr<TDialect> MakePostgresDialect();  // PostgresDialect.cpp

std::unique_ptr<TDialect> TDialect::For(const TAlias &alias)
{
    return alias.driver == QLatin1String("postgres") ? MakePostgresDialect() : MakeSqliteDialect();
}

QString KeptCountSql()
{
    // Without matching rows the sum is NULL, not 0: uncounted differs from empty.
    return QStringLiteral("SELECT CAST(sum(row_count) AS bigint) FROM shoal_row_counts WHERE table_name = ?");
}
