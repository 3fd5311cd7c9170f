// The alias file: what each line means, and the messages for the ones that are wrong.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

#include "Aliases.h"
#include "Exception.h"
#include "TestDatabase.h"

// Runs ResolveAlias against alias files written on the spot and compares its result with text. The
// first test rewrites one file for each row of a table and points SHOAL_ALIASES at it; a success
// is flattened to name, database and wait, a failure to its message, so one column of expected
// strings serves both. The second test takes the read permission away from a fixture's file and
// expects the system's reason in the message.
TEST(AliasFile, ValuesAreTakenAsWrittenAndWrongOnesNamed)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("aliases.ini");
    // The variable belongs to the whole process, so its value is kept here for the line after the
    // loop that puts it back.
    const QByteArray named = qgetenv("SHOAL_ALIASES");
    qputenv("SHOAL_ALIASES", ini.toLocal8Bit());

    // %D is the alias file's folder, %F the alias file. Expected: "name|database|busy_timeout", or the message.
    const struct
    {
        const char *name;
        // Raw bytes, so that the byte order mark and the CRLF line ends reach the file exactly as
        // written.
        QByteArray text;
        QString expected;
    } cases[] = {
        {"a comma is part of the path", "[DBDEMOS]\ndatabase=/srv/fish,old/db.sqlite\n",
         "DBDEMOS|/srv/fish,old/db.sqlite|5000"},
        {"a comment after the value", "[DBDEMOS]\ndatabase=/srv/fish/db.sqlite    ; shared\nbusy_timeout=250 ; ms\n",
         "DBDEMOS|/srv/fish/db.sqlite|250"},
        {"double quotes keep a ';'", "[DBDEMOS]\ndatabase=\"/srv/my fish;1/db.sqlite\" ; shared\n",
         "DBDEMOS|/srv/my fish;1/db.sqlite|5000"},
        {"sections and keys in any case", "[dbdemos]\nDriver=SQLite\nDATABASE=fish.sqlite\nBusy_Timeout=0\n",
         "dbdemos|%D/fish.sqlite|0"},
        {"comment lines, CRLF and a byte order mark",
         "\xEF\xBB\xBF; aliases\r\n# of the lab\r\n\r\n[OTHER]\r\ndatabase=other.sqlite\r\n[DBDEMOS]\r\n"
         "  database = fish.sqlite  \r\n",
         "DBDEMOS|%D/fish.sqlite|5000"},
        {"a key before any section belongs to no alias", "database=stray.sqlite\n[DBDEMOS]\ndatabase=fish.sqlite\n",
         "DBDEMOS|%D/fish.sqlite|5000"},
        {"the longest busy_timeout", "[DBDEMOS]\ndatabase=f\nbusy_timeout=600000\n", "DBDEMOS|%D/f|600000"},
        {"busy_timeout past ten minutes", "[DBDEMOS]\ndatabase=f\nbusy_timeout=600001\n",
         "busy_timeout of alias DBDEMOS is 600001: it must be from 0 to 600000 milliseconds (10 minutes) "
         "(defined in %F)"},
        {"busy_timeout of 2^32, which wrapped to 0", "[DBDEMOS]\ndatabase=f\nbusy_timeout=4294967296\n",
         "busy_timeout of alias DBDEMOS is 4294967296: it must be from 0 to 600000 milliseconds (10 minutes) "
         "(defined in %F)"},
        {"busy_timeout past 64 bits", "[DBDEMOS]\ndatabase=f\nbusy_timeout=99999999999999999999999\n",
         "busy_timeout of alias DBDEMOS is 99999999999999999999999: it must be from 0 to 600000 milliseconds "
         "(10 minutes) (defined in %F)"},
        {"negative busy_timeout", "[DBDEMOS]\ndatabase=f\nbusy_timeout=-1\n",
         "busy_timeout of alias DBDEMOS is -1: it must be from 0 to 600000 milliseconds (10 minutes) (defined in %F)"},
        {"busy_timeout not a number", "[DBDEMOS]\ndatabase=f\nbusy_timeout=5s\n",
         "busy_timeout of alias DBDEMOS is not a number of milliseconds (defined in %F)"},
        {"empty busy_timeout", "[DBDEMOS]\ndatabase=f\nbusy_timeout=\n",
         "busy_timeout of alias DBDEMOS is not a number of milliseconds (defined in %F)"},
        {"empty database", "[DBDEMOS]\ndatabase=   ; none yet\n", "Alias DBDEMOS names no database (defined in %F)"},
        {"empty quoted database", "[DBDEMOS]\ndatabase=\"\"\n", "Alias DBDEMOS names no database (defined in %F)"},
        {"empty driver", "[DBDEMOS]\ndriver=\ndatabase=f\n",
         "Driver '' of alias DBDEMOS is not supported (defined in %F)"},
        {"a line without '='", "[DBDEMOS]\ndatabase /srv/fish.sqlite\n",
         "Alias configuration %F cannot be read: line 2 is not a [section], a key=value or a comment"},
        {"a section not closed", "; aliases\n[DBDEMOS\ndatabase=f\n",
         "Alias configuration %F cannot be read: line 2 is not a [section] name"},
        {"quotes not closed", "[DBDEMOS]\n\ndatabase=\"/srv/fish.sqlite\n",
         "Alias configuration %F cannot be read: line 3 has a value whose double quotes do not close it"},
        {"a 16 MB line", "[DBDEMOS]\ndatabase=" + QByteArray(16 << 20, 'x') + "\n",
         "Alias configuration %F is larger than 64 KiB: it is not an alias file"},
        {"the alias not there", "[DBDEMOS2]\ndatabase=f\n", "Alias DBDEMOS is not defined in %F"},
    };
    // Each case overwrites the same path, so the test also requires ResolveAlias to read the file
    // afresh on each call: a result kept from the case before would not match.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(ini);
        // The cases differ greatly in length: the one after the 16 MB line is a few bytes long and
        // must not keep the old tail.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        // Closing flushes QFile's buffer; without it ResolveAlias could read an empty or partial
        // file.
        f.close();
        QString seen;
        try {
            const TAlias a = ResolveAlias("DBDEMOS");
            // The name is the section's own spelling, not the one asked for: [dbdemos] gives
            // "dbdemos|...|0". A file without busy_timeout gives 5000.
            seen = QStringLiteral("%1|%2|%3").arg(a.name, a.database).arg(a.busyTimeoutMs);
            // Holds both when the driver key is left out and when it is written "SQLite", as in
            // the mixed-case row.
            EXPECT_EQ(a.driver, "sqlite");
            EXPECT_EQ(a.source, ini);
        } catch (const EDBEngineError &e) {
            // Only EDBEngineError counts as an expected failure; another exception type leaves the
            // loop and fails the test.
            seen = e.Message();
        }
        // For "DBDEMOS|%D/f|600000" this yields the temporary folder followed by "/f": a relative
        // database path is joined to the alias file's folder.
        EXPECT_EQ(seen, QString(c.expected).replace("%D", dir.path()).replace("%F", ini));
    }
    qputenv("SHOAL_ALIASES", named);
}

// Checks that a permission failure is reported as such, with the file's path, and not as an alias
// that is not defined.
TEST(AliasFile, AFileThatCannotBeReadIsNamed)
{
    // The effective user decides file access, and root passes the permission check, so the
    // expected error would not come.
    if (geteuid() == 0) GTEST_SKIP() << "root reads unreadable files";
    TestDatabase db("CREATE TABLE t (a);");
    db.SetAliases("[DBDEMOS]\ndatabase=dbdemos.sqlite\n");
    const QString ini = db.Folder() + "/aliases.ini";
    // Write permission alone remains, so the file still exists but opening it for reading fails.
    QFile::setPermissions(ini, QFile::WriteOwner);
    try {
        ResolveAlias("DBDEMOS");
        // Reached only when nothing was thrown. ADD_FAILURE records the failure without returning,
        // so the permissions below are restored either way.
        ADD_FAILURE() << "read";
    } catch (const EDBEngineError &e) {
        EXPECT_EQ(e.Message(), "Alias configuration " + ini + " cannot be read: Permission denied");
    }
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
}
