#include "Aliases.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "Exception.h"

namespace {
TAlias fromIni(const QString &file, const QString &name)
{
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw EDBEngineError(QStringLiteral("Alias configuration %1 cannot be read").arg(file));
    for (const QString &group : ini.childGroups()) {
        if (group.compare(name, Qt::CaseInsensitive) != 0) continue;
        ini.beginGroup(group);
        TAlias alias{group, ini.value("driver", "sqlite").toString().trimmed().toLower(),
                     ini.value("database").toString().trimmed(), file};
        if (alias.driver != QLatin1String("sqlite"))
            throw EDBEngineError(QStringLiteral("Driver '%1' of alias %2 is not supported (defined in %3)")
                                     .arg(alias.driver, group, file));
        if (alias.database.isEmpty())
            throw EDBEngineError(QStringLiteral("Alias %1 names no database (defined in %2)").arg(group, file));
        bool ok = true;
        alias.busyTimeoutMs = ini.value("busy_timeout", 5000).toInt(&ok);
        if (!ok || alias.busyTimeoutMs < 0)
            throw EDBEngineError(QStringLiteral("busy_timeout of alias %1 is not a number of milliseconds (defined in %2)")
                                     .arg(group, file));
        alias.database = QDir::cleanPath(QFileInfo(file).absoluteDir().absoluteFilePath(alias.database));
        return alias;
    }
    throw EDBEngineError(QStringLiteral("Alias %1 is not defined in %2").arg(name, file));
}
}

QString BuiltInSampleDatabase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/shoal/dbdemos.sqlite");
}

TAlias ResolveAlias(const QString &name)
{
    const QString named = qEnvironmentVariable("SHOAL_ALIASES");
    if (!named.isEmpty()) {
        if (!QFileInfo(named).isFile())
            throw EDBEngineError(QStringLiteral("Alias configuration %1 (named by SHOAL_ALIASES) not found").arg(named));
        return fromIni(named, name);
    }
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/shoal/aliases.ini");
    if (QFileInfo(user).isFile()) return fromIni(user, name);
    if (name.compare(QLatin1String("DBDEMOS"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("DBDEMOS"), QStringLiteral("sqlite"), BuiltInSampleDatabase(),
                QStringLiteral("the built-in aliases")};
    throw EDBEngineError(QStringLiteral("Alias %1 is not defined").arg(name));
}
