/*
 * Turns an alias name into the driver, database and settings needed to open it, and makes the
 * user's copy of the sample database. ResolveAlias chooses one source, an INI file or the built-in
 * alias; for a file, fromIni lets readIni parse all of it and then checks the section asked for.
 * Problems are raised as EDBEngineError naming the alias, the file or both. ResolveAlias does not
 * test whether the database file exists: the built-in alias may point to one that
 * ProvideUserSample still has to create.
 */
#include "Aliases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Exception.h"

namespace {
constexpr qint64 kMaxFileBytes = 64 * 1024;
constexpr qint64 kMaxBusyTimeoutMs = 600000;  // ten minutes: longer would look like a hung window

struct Section
{
    QString name;                   // as first written
    QHash<QString, QString> values;  // by lower-case key, as written
};

// A ';' or '#' comment, or nothing.
bool isCommentOrEmpty(const QString &text)
{
    return text.isEmpty() || text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#'));
}

// Our own INI reader rather than QSettings: a value is taken as written (QSettings splits one with a
// comma into a list and reads escapes), and the file is bounded before anything is parsed.
QList<Section> readIni(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw EDBEngineError(QStringLiteral("Alias configuration %1 cannot be read: %2").arg(file, f.errorString()));
    // One byte over the limit is asked for, which is enough to recognise a file that is too large
    // without reading all of it.
    QByteArray bytes = f.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        throw EDBEngineError(QStringLiteral("Alias configuration %1 is larger than %2 KiB: it is not an alias file")
                                 .arg(file).arg(kMaxFileBytes / 1024));
    // A UTF-8 byte order mark would otherwise stand before the first '[' and make that line
    // malformed.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);

    QList<Section> sections;
    qsizetype current = -1;  // index of the section the lines belong to
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = QString::fromUtf8(lines[n]).trimmed();
        const auto malformed = [&](const char *why) {
            return EDBEngineError(QStringLiteral("Alias configuration %1 cannot be read: line %2 %3")
                                      .arg(file).arg(n + 1).arg(QLatin1String(why)));
        };
        if (isCommentOrEmpty(line)) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // In "[Fish] ; note" the bracket closes at position 5, so mid(1, 4) gives Fish. A
            // missing bracket and an empty name both leave name empty and are refused together;
            // after the bracket only a comment may follow.
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            const QString name = close < 0 ? QString() : line.mid(1, close - 1).trimmed();
            if (name.isEmpty() || !isCommentOrEmpty(line.mid(close + 1).trimmed()))
                throw malformed("is not a [section] name");
            // A section written twice is one alias.
            const auto same = [&](const Section &s) { return s.name.compare(name, Qt::CaseInsensitive) == 0; };
            // When no section matches, the distance equals size(), which is the index the appended
            // section then gets.
            current = std::find_if(sections.cbegin(), sections.cend(), same) - sections.cbegin();
            if (current == sections.size()) sections.append(Section{name, {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // -1 means that there is no '=' at all, 0 that the key before it is empty.
        if (equals <= 0) throw malformed("is not a [section], a key=value or a comment");
        // Lower-casing lets keys be written in either case. A key repeated within a section keeps
        // its last value, because insert replaces the earlier one.
        const QString key = line.left(equals).trimmed().toLower();
        QString value = line.mid(equals + 1).trimmed();
        // Inside quotes a ';' and leading or trailing spaces belong to the value, so "a;b"
        // followed by a comment gives a;b. There are no escapes: the next quote ends the value.
        if (value.startsWith(QLatin1Char('"'))) {
            const qsizetype close = value.indexOf(QLatin1Char('"'), 1);
            if (close < 0 || !isCommentOrEmpty(value.mid(close + 1).trimmed()))
                throw malformed("has a value whose double quotes do not close it");
            value = value.mid(1, close - 1);
        } else {
            // Without a ';' indexOf gives -1, and left(-1) returns the whole text. A '#' is no
            // comment here and stays in the value.
            value = value.left(value.indexOf(QLatin1Char(';'))).trimmed();  // a ';' starts a comment
        }
        // Keys before the first section belong to no alias.
        if (current >= 0) sections[current].values.insert(key, value);
    }
    return sections;
}

// Returns 0 to 600000 milliseconds, or the default of TAlias when the key is absent. A key with an
// empty value is an error, because the pattern wants at least one digit.
int busyTimeout(const Section &section, const QString &file)
{
    const auto it = section.values.constFind(QStringLiteral("busy_timeout"));
    if (it == section.values.constEnd()) return TAlias().busyTimeoutMs;
    // The pattern separates text such as 5s from a number out of range, so that each gets its own
    // message. -5 passes here and fails the range check below.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(*it).hasMatch())
        throw EDBEngineError(QStringLiteral("busy_timeout of alias %1 is not a number of milliseconds (defined in %2)")
                                 .arg(section.name, file));
    bool ok = false;
    const qint64 ms = it->toLongLong(&ok);  // not ok: more digits than 64 bits hold
    if (!ok || ms < 0 || ms > kMaxBusyTimeoutMs)
        throw EDBEngineError(QStringLiteral("busy_timeout of alias %1 is %2: it must be from 0 to %3 milliseconds "
                                            "(10 minutes) (defined in %4)")
                                 .arg(section.name, *it).arg(kMaxBusyTimeoutMs).arg(file));
    return int(ms);
}

// The settings of a postgres alias. Each is checked, because libpq reads them as one text in which a
// stray space or quote would change what the others say.
TServerSettings serverSettings(const Section &section, const QString &file)
{
    const auto wrong = [&](const QString &key, const QString &what) {
        return EDBEngineError(QStringLiteral("%1 of alias %2 is %3 (defined in %4)").arg(key, section.name, what, file));
    };
    // Tests for the key's presence, so even an empty password entry is refused.
    if (section.values.contains(QStringLiteral("password")))
        throw EDBEngineError(QStringLiteral("Alias %1 holds a password (defined in %2): a password does not belong in "
                                            "the alias file; put it in ~/.pgpass (mode 0600), in the file PGPASSFILE "
                                            "names, or in a libpq service file")
                                 .arg(section.name, file));
    TServerSettings s;
    s.service = section.values.value(QStringLiteral("service"));
    s.host = section.values.value(QStringLiteral("host"));
    s.dbname = section.values.value(QStringLiteral("dbname"));
    s.user = section.values.value(QStringLiteral("user"));
    s.sslmode = section.values.value(QStringLiteral("sslmode"));
    static const QRegularExpression serviceName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (!s.service.isEmpty() && !serviceName.match(s.service).hasMatch())
        throw wrong(QStringLiteral("service"), QStringLiteral("not a service name"));
    // Compared exactly as written: require is accepted, Require is not.
    static const QStringList sslmodes{"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    if (!s.sslmode.isEmpty() && !sslmodes.contains(s.sslmode))
        throw wrong(QStringLiteral("sslmode"), QStringLiteral("not one of ") + sslmodes.join(QStringLiteral(", ")));
    // A missing or empty key returns absent without the range check. That is how port can be 0 for
    // "not set" although a 0 written in the file is refused, its lowest value being 1.
    const auto number = [&](const QString &key, int low, int high, int absent = 0) {
        const QString text = section.values.value(key);
        if (text.isEmpty()) return absent;
        bool ok = false;
        const int n = text.toInt(&ok);
        if (!ok || n < low || n > high) throw wrong(key, QStringLiteral("not a number from %1 to %2").arg(low).arg(high));
        return n;
    };
    s.port = number(QStringLiteral("port"), 1, 65535);
    s.connectTimeout = number(QStringLiteral("connect_timeout"), 0, 600);
    // How soon a server that went away is noticed: by keepalives while idle, by tcp_user_timeout
    // while data is unanswered. 0 leaves it to the system, as libpq does.
    s.keepalivesIdle = number(QStringLiteral("keepalives_idle"), 0, 86400, s.keepalivesIdle);
    s.keepalivesInterval = number(QStringLiteral("keepalives_interval"), 0, 86400, s.keepalivesInterval);
    s.keepalivesCount = number(QStringLiteral("keepalives_count"), 0, 1000, s.keepalivesCount);
    s.tcpUserTimeoutMs = number(QStringLiteral("tcp_user_timeout"), 0, 86400000, s.tcpUserTimeoutMs);
    // A libpq service can supply the database name, so either of the two is enough.
    if (s.service.isEmpty() && s.dbname.isEmpty())
        throw EDBEngineError(QStringLiteral("Alias %1 names neither a service nor a dbname (defined in %2)").arg(section.name, file));
    return s;
}

// "database fish on server /run/pg:5432", "service fish", for messages.
QString describe(const TServerSettings &s)
{
    if (!s.service.isEmpty() && s.dbname.isEmpty()) return QStringLiteral("service %1").arg(s.service);
    QString server = s.host.isEmpty() ? QStringLiteral("localhost") : s.host;
    if (s.port) server += QStringLiteral(":%1").arg(s.port);
    return QStringLiteral("database %1 on server %2").arg(s.dbname, server);
}

// The whole file is parsed before the search, so one malformed line fails the lookup of every
// alias in it, while a wrong setting matters only in the section asked for. Keys that nothing
// looks up are ignored.
TAlias fromIni(const QString &file, const QString &name)
{
    for (const Section &section : readIni(file)) {
        if (section.name.compare(name, Qt::CaseInsensitive) != 0) continue;
        TAlias alias;
        alias.name = section.name;
        // A section without a driver key counts as sqlite.
        alias.driver = section.values.value(QStringLiteral("driver"), QStringLiteral("sqlite")).toLower();
        alias.database = section.values.value(QStringLiteral("database"));
        alias.source = file;
        if (alias.driver == QLatin1String("postgres")) {
            alias.server = serverSettings(section, file);
            // For a server this holds the readable text from describe, replacing a database key if
            // the section has one; the settings themselves are in alias.server.
            alias.database = describe(alias.server);
            alias.busyTimeoutMs = busyTimeout(section, file);
            return alias;
        }
        if (alias.driver != QLatin1String("sqlite"))
            throw EDBEngineError(QStringLiteral("Driver '%1' of alias %2 is not supported (defined in %3)")
                                     .arg(alias.driver, section.name, file));
        // Comes before the path is resolved, as an empty value would otherwise turn into the path
        // of the file's folder.
        if (alias.database.isEmpty())
            throw EDBEngineError(QStringLiteral("Alias %1 names no database (defined in %2)").arg(section.name, file));
        alias.busyTimeoutMs = busyTimeout(section, file);
        // A relative path counts from the folder of the alias file, not from the working
        // directory: ../data/fish.sqlite in /etc/xdg/shoal/aliases.ini becomes
        // /etc/xdg/data/fish.sqlite. An absolute path keeps its place.
        alias.database = QDir::cleanPath(QFileInfo(file).absoluteDir().absoluteFilePath(alias.database));
        return alias;
    }
    throw EDBEngineError(QStringLiteral("Alias %1 is not defined in %2").arg(name, file));
}
}

namespace {
// Renames without ever replacing an existing file, atomically; false with errno set when it fails.
bool renameNoReplace(const QString &from, const QString &to)
{
    // Both byte arrays are held in variables because the system calls take pointers into them.
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL and ENOSYS mean that the flag or the call is not supported here. Other errors, EEXIST
    // among them, go back to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without renameat2's flags: a hard link fails the same way when `to` exists.
    if (::link(f.constData(), t.constData()) != 0) return false;
    ::unlink(f.constData());
    // The result of unlink is ignored: the file already has its new name, and at worst the old
    // name remains as a second link to it.
    return true;
}
}

QString BuiltInSampleDatabase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/shoal/dbdemos.sqlite");
}

// Walks the data folders in order and passes over the user's own copy, which locateAll finds too;
// otherwise that copy could be taken as its own source. Returns an empty string when there is no
// other file.
QString InstalledSampleDatabase()
{
    const QString own = QFileInfo(BuiltInSampleDatabase()).absoluteFilePath();
    const QStringList candidates = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                             QStringLiteral("shoal/dbdemos.sqlite"));
    for (const QString &candidate : candidates) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.absoluteFilePath() != own) return QDir::cleanPath(file.absoluteFilePath());
    }
    return QString();
}

// Copies into a temporary file beside target and renames it at the end, so that target does not
// appear half written. A target that exists is left alone, whether it was there at the start or
// turned up during the copy. Failures throw, after the temporary file is removed if it had been
// opened.
void ProvideUserSample(const QString &target, const QString &aliasName)
{
    if (QFileInfo::exists(target)) return;
    const QString sample = InstalledSampleDatabase();
    if (sample.isEmpty())
        throw EDBEngineError(QStringLiteral("Database file %1 of alias %2 not found, and there is no installed sample "
                                            "database to make it from (shoal/dbdemos.sqlite in the XDG data folders): "
                                            "install Shoal, or run `make run` in its source folder")
                                 .arg(target, aliasName));
    const auto failed = [&](const QString &why) {
        return EDBEngineError(QStringLiteral("Cannot make %1, the copy of the sample database %2 for alias %3: %4")
                                  .arg(target, sample, aliasName, why));
    };
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) throw failed(QStringLiteral("cannot create its folder"));
    QFile in(sample);
    if (!in.open(QIODevice::ReadOnly)) throw failed(in.errorString());
    // NewOnly: never opens a file that exists; the user's usual file mode (0666 less the umask).
    QFile out(QStringLiteral("%1.%2.tmp").arg(target).arg(QRandomGenerator::global()->generate(), 0, 36));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw failed(out.errorString());
    bool written = true;
    while (written && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk before the end of the file means that reading failed; without this test
        // the loop could go on forever.
        written = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // flush hands QFile's buffer to the system, and fsync waits until it is on disk. Both have to
    // come before the rename, so that the final name is given only to data already stored.
    written = written && out.flush() && ::fsync(out.handle()) == 0;
    // Taken before close, which may clear the error text.
    const QString why = written ? QString() : QStringLiteral("writing failed: ") + out.errorString();
    out.close();
    if (written && renameNoReplace(out.fileName(), target)) return;
    // errno has to be read before remove, whose own system calls can overwrite it.
    const QString renameWhy = written ? QString::fromLocal8Bit(std::strerror(errno)) : why;
    out.remove();
    if (QFileInfo::exists(target)) return;  // made meanwhile by another Shoal: that copy is the user's
    throw failed(renameWhy);
}

// One source decides. A non-empty SHOAL_ALIASES names the file outright, and it is an error if
// that file is missing; otherwise the first shoal/aliases.ini found in the config folders is used.
// An alias not defined in the chosen file is an error too: neither a later folder nor the built-in
// alias is tried.
TAlias ResolveAlias(const QString &name)
{
    const QString named = qEnvironmentVariable("SHOAL_ALIASES");
    if (!named.isEmpty()) {
        if (!QFileInfo(named).isFile())
            throw EDBEngineError(QStringLiteral("Alias configuration %1 (named by SHOAL_ALIASES) not found").arg(named));
        return fromIni(named, name);
    }
    // The user's file first, then the XDG config folders' (an administrator's /etc/xdg/shoal/aliases.ini).
    const QString configured = QStandardPaths::locate(QStandardPaths::GenericConfigLocation,
                                                      QStringLiteral("shoal/aliases.ini"));
    if (!configured.isEmpty()) return fromIni(configured, name);
    // Reached only when no alias file was found, so an existing file has to define DBDEMOS itself
    // for that name to resolve.
    if (name.compare(QLatin1String("DBDEMOS"), Qt::CaseInsensitive) == 0)
    {
        TAlias alias;
        alias.name = QStringLiteral("DBDEMOS");
        alias.driver = QStringLiteral("sqlite");
        alias.database = BuiltInSampleDatabase();
        alias.source = QStringLiteral("the built-in aliases");
        alias.builtIn = true;
        return alias;
    }
    throw EDBEngineError(QStringLiteral("Alias %1 is not defined").arg(name));
}
