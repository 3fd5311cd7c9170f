#pragma once
// Database aliases: a name such as "DBDEMOS" that stands for a database.
// Where they come from, first found wins (a configuration file, when there is one, is the whole list):
//   1. the INI file named by the environment variable SHOAL_ALIASES;
//   2. <user config folder>/shoal/aliases.ini (e.g. ~/.config/shoal/aliases.ini), then an
//      administrator's in the XDG config folders (e.g. /etc/xdg/shoal/aliases.ini);
//   3. the built-in "DBDEMOS": the user's own copy of the sample database,
//      <user data folder>/shoal/dbdemos.sqlite, made once from the installed sample (ProvideUserSample).
// An INI file has one section per alias, with the keys driver (sqlite) and database (a file path;
// a relative path is taken from the INI file's folder), or driver=postgres and either service (an
// entry of libpq's service file) or host, port, dbname and user, with sslmode and connect_timeout
// passed on to libpq, and keepalives_idle, keepalives_interval, keepalives_count (seconds, probes) and
// tcp_user_timeout (milliseconds), which say how soon a lost server is noticed (by default within
// about ten seconds); a password never stands in the alias file (libpq reads ~/.pgpass, PGPASSFILE or
// the service file). Both take, optionally, busy_timeout: how many
// milliseconds a write waits for another program's lock before it fails, from 0 to 600000 (ten
// minutes; default 5000). Reads never wait that long (see TConnection::ReadWaitMs).
// Sections and keys are case-insensitive; lines starting with ';' or '#' are comments, and so is
// what follows a ';' after a value. A value is taken as written (a comma is part of it), trimmed;
// double quotes around it keep its spaces and ';'. A file larger than 64 KiB is refused: no alias
// file is that large, and reading one would hold up the start.
#include <QString>

// The connection settings of a PostgreSQL alias, each checked when read: empty or 0 when not given.
struct TServerSettings
{
    QString service, host, dbname, user, sslmode;
    int port = 0;
    int connectTimeout = 0;  // seconds
    // A lost server is noticed within about 10 s: an idle session's keepalives go unanswered after
    // 5 + 2 x 2 s, and data sent goes unacknowledged for at most 10 s (TCP only; a Unix socket tells at once).
    int keepalivesIdle = 5;       // seconds
    int keepalivesInterval = 2;   // seconds
    int keepalivesCount = 2;
    int tcpUserTimeoutMs = 10000;
};

struct TAlias
{
    QString name;
    QString driver;    // "sqlite" or "postgres"
    QString database;  // sqlite: absolute path of the database file; postgres: the database and server, for messages
    QString source;    // where the alias was defined, for messages
    int busyTimeoutMs = 5000;
    TServerSettings server;  // postgres only
    bool builtIn = false;    // the built-in "DBDEMOS", whose file Shoal makes itself
};

// Raises EDBEngineError naming the alias when it is not defined, and naming the file, the alias and
// the key when the alias file cannot be read or holds a wrong value.
TAlias ResolveAlias(const QString &name);
// The file the built-in "DBDEMOS" stands for.
QString BuiltInSampleDatabase();
// The installed sample database: shoal/dbdemos.sqlite in the XDG data folders (XDG_DATA_DIRS, e.g.
// /usr/share; `make run` adds build/share, where the build puts it); empty when there is none.
QString InstalledSampleDatabase();
// Makes the user's copy `target` of the installed sample when it does not exist, quietly: written
// under a name of its own beside it, then renamed into place without replacing a file that appeared
// meanwhile (another Shoal starting at the same moment). The installed sample is only read. Raises
// EDBEngineError saying how to get the sample when there is none, or what failed.
void ProvideUserSample(const QString &target, const QString &aliasName);
