// The first start of a fresh account: the built-in "DBDEMOS" is the user's own copy of the installed
// sample, made once, quietly; the installed sample is only read, and nothing else makes a file.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "Aliases.h"
#include "DataSource.h"
#include "Exception.h"
#include "Fields.h"
#include "Table.h"
#include "TestDatabase.h"

namespace {
// A fresh account: no alias file anywhere, an empty data folder, and an installed sample in the
// second of two XDG data folders. Restores the environment when it goes.
class FreshAccount : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : {"SHOAL_ALIASES", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qunsetenv("SHOAL_ALIASES");
        qputenv("XDG_CONFIG_HOME", home_.filePath("config").toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", home_.filePath("etc-xdg").toLocal8Bit());
        qputenv("XDG_DATA_HOME", home_.filePath("data").toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (home_.filePath("usr/local/share") + ":" + home_.filePath("usr/share")).toLocal8Bit());
        QDir().mkpath(home_.filePath("usr/share/shoal"));
        RunSqlite(installed(), TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(3));
        ASSERT_TRUE(QFile::setPermissions(installed(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        installedHash_ = hash(installed());
    }
    void TearDown() override
    {
        for (const auto &s : saved_)
            s.set ? qputenv(s.name, s.value) : qunsetenv(s.name);
    }

    QString installed() const { return home_.filePath("usr/share/shoal/dbdemos.sqlite"); }
    QString copy() const { return home_.filePath("data/shoal/dbdemos.sqlite"); }
    static QByteArray hash(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
    }
    // The files in the copy's folder: a temporary one left behind would show here.
    QStringList filesBesideCopy() const { return QDir(home_.filePath("data/shoal")).entryList(QDir::Files); }

    QTemporaryDir home_;
    QByteArray installedHash_;

private:
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool set;
    };
    QList<Saved> saved_;
};

// Opens "biolife.DB" of DBDEMOS; empty, or the message it failed with.
QString openSpecies(TComponent &owner, TTable *&table)
{
    table = new TTable(&owner);
    table->DatabaseName = "DBDEMOS";
    table->TableName = "biolife.DB";
    try {
        table->Open();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QString();
}
}

TEST_F(FreshAccount, GetsItsOwnCopyOfTheInstalledSampleWhichStaysAsInstalled)
{
    const mode_t before = ::umask(027);
    TComponent owner(nullptr);
    TTable *table = nullptr;
    const QString error = openSpecies(owner, table);
    ::umask(before);
    ASSERT_EQ(error, "");
    EXPECT_EQ(table->RecordCount(), 3);
    EXPECT_EQ(filesBesideCopy(), QStringList{"dbdemos.sqlite"});
    // The user's usual file mode, not a temporary file's 0600.
    struct stat status;
    ASSERT_EQ(::stat(QFile::encodeName(copy()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    table->Edit();
    table->FieldByName("Common_Name")->SetText("Mine");
    table->Post();
    EXPECT_EQ(RunSqlite(copy(), "SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"), "Mine");
    EXPECT_EQ(hash(installed()), installedHash_);
}

TEST_F(FreshAccount, KeepsACopyThatExists)
{
    QDir().mkpath(QFileInfo(copy()).absolutePath());
    RunSqlite(copy(), TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(5));
    const QByteArray mine = hash(copy());
    ProvideUserSample(copy(), "DBDEMOS");
    EXPECT_EQ(hash(copy()), mine);
    TComponent owner(nullptr);
    TTable *table = nullptr;
    ASSERT_EQ(openSpecies(owner, table), "");
    EXPECT_EQ(table->RecordCount(), 5);
}

TEST_F(FreshAccount, WithoutAnInstalledSampleIsToldHowToGetOneAndGetsNoFile)
{
    qputenv("XDG_DATA_DIRS", home_.filePath("usr/local/share").toLocal8Bit());
    TComponent owner(nullptr);
    TTable *table = nullptr;
    EXPECT_EQ(openSpecies(owner, table),
              "Database file " + copy() + " of alias DBDEMOS not found, and there is no installed sample database "
              "to make it from (shoal/dbdemos.sqlite in the XDG data folders): install Shoal, or run `make run` "
              "in its source folder");
    EXPECT_FALSE(QFileInfo::exists(copy()));
}

TEST_F(FreshAccount, AConfiguredAliasNeverMakesAFile)
{
    QDir().mkpath(home_.filePath("etc-xdg/shoal"));
    QFile ini(home_.filePath("etc-xdg/shoal/aliases.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DBDEMOS]\ndatabase=" + copy().toUtf8() + "\n");
    ini.close();
    TComponent owner(nullptr);
    TTable *table = nullptr;
    EXPECT_EQ(openSpecies(owner, table), "Database file " + copy() + " of alias DBDEMOS not found");
    EXPECT_FALSE(QFileInfo::exists(copy()));
}
