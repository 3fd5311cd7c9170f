// Two programs post to the same records of one file at once: every post either lands or is seen as a
// conflict and made again on what the other program wrote, so no increment is lost.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <array>
#include <cstdio>

#include "TestDatabase.h"

namespace {
// Few records for many posts, so that the two workers often meet on the same one. With 500 posts
// each, the counters should add up to 1000.
constexpr int kRecords = 20;
constexpr int kPostsPerWorker = 500;

struct WorkerFigures
{
    // posts stays -1 when no figures were found, which tells a silent worker from one that reports
    // 0 posts.
    int posts = -1, conflicts = 0, savedUnread = 0, misreported = 0, busy = 0;
};

// The worker's last line: "posts=<n> conflicts=<n> saved_unread=<n> misreported=<n> busy=<n>".
WorkerFigures figuresOf(const QString &output)
{
    static const QRegularExpression line(
        QStringLiteral("posts=(\\d+) conflicts=(\\d+) saved_unread=(\\d+) misreported=(\\d+) busy=(\\d+)"));
    const QRegularExpressionMatch m = line.match(output);
    // The empty braces keep the defaults, so posts is -1 and the caller's ASSERT_GE stops the
    // test.
    if (!m.hasMatch()) return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
            m.captured(5).toInt()};
}

// Journal modes: the rollback journal of the sample database, where readers and the writer take turns,
// and write-ahead logging, where readers never wait.
class ConflictStress : public ::testing::TestWithParam<const char *>
{
};
}

TEST_P(ConflictStress, TwoProgramsIncrementingTheSameRecordsLoseNoPost)
{
    QString sql = QStringLiteral("PRAGMA journal_mode=%1;\n"
                                 "CREATE TABLE \"counters\" (\"Id\" INTEGER PRIMARY KEY, \"Counter\" INTEGER NOT NULL);\n")
                      .arg(GetParam());
    // Every counter starts at 0, so at the end their sum is the number of increments that reached
    // the file.
    for (int id = 1; id <= kRecords; ++id) sql += QStringLiteral("INSERT INTO \"counters\" VALUES (%1, 0);\n").arg(id);
    TestDatabase db(sql, QStringLiteral("busy_timeout=5000\n"));
    // SQLite can keep the old journal mode without raising an error, so the mode is read back
    // before anything is measured.
    ASSERT_EQ(db.Sqlite("PRAGMA journal_mode"), QString::fromLatin1(GetParam()));

    QElapsedTimer clock;
    clock.start();
    // Both are started in the first loop and waited for in a second one, so that they run at the
    // same time.
    std::array<QProcess, 2> workers;
    for (size_t i = 0; i < workers.size(); ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the worker at this test's own alias file instead of the one the environment may
        // name.
        env.insert(QStringLiteral("SHOAL_ALIASES"), db.Folder() + QStringLiteral("/aliases.ini"));
        workers[i].setProcessEnvironment(env);
        workers[i].start(QStringLiteral(CONFLICT_STRESS_WORKER),
                         {QString::number(20261216 + i), QString::number(kPostsPerWorker)});
    }
    // The 0 replaces the default of -1 for posts; without it the total would be 999 instead of
    // 1000.
    WorkerFigures total{0};
    for (size_t i = 0; i < workers.size(); ++i) {
        QProcess &w = workers[i];
        // Each worker gets up to two minutes. When this fails the test returns at once, and the
        // QProcess destructors kill what is still running.
        ASSERT_TRUE(w.waitForFinished(120000)) << "worker " << i << " did not end: " << w.errorString().toStdString();
        const QString out = QString::fromUtf8(w.readAllStandardOutput());
        const QString err = QString::fromUtf8(w.readAllStandardError());
        // Checked ahead of the exit code, which means something only after a normal exit.
        EXPECT_EQ(w.exitStatus(), QProcess::NormalExit) << "worker " << i << " crashed: " << err.toStdString();
        EXPECT_EQ(w.exitCode(), 0) << "worker " << i << ": " << err.toStdString() << out.toStdString();
        const WorkerFigures f = figuresOf(out);
        // Must stop the test here, as adding a -1 to the total would blur the sum checked below.
        ASSERT_GE(f.posts, 0) << "worker " << i << " printed no figures: " << out.toStdString() << err.toStdString();
        EXPECT_EQ(f.posts, kPostsPerWorker) << "worker " << i;
        total.posts += f.posts;
        total.conflicts += f.conflicts;
        total.savedUnread += f.savedUnread;
        total.misreported += f.misreported;
        total.busy += f.busy;
    }
    // Covers starting the processes as well as their posts; it is reported, not checked.
    const qint64 ms = clock.elapsed();

    // A lost post shows up here: if both workers read 5 and both write 6, two posts are counted
    // but the counter rose by one.
    EXPECT_EQ(db.Sqlite("SELECT sum(\"Counter\") FROM \"counters\""), QString::number(total.posts))
        << "the counters do not add up to the posts that succeeded";
    // The workers only change records, so the count must be what was inserted.
    EXPECT_EQ(db.Sqlite("SELECT count(*) FROM \"counters\""), QString::number(kRecords));
    EXPECT_EQ(db.Sqlite("PRAGMA integrity_check"), "ok");

    // These figures go into the test report for comparison between runs; conflicts and retries
    // have no limit that fails the test.
    RecordProperty("posts", total.posts);
    RecordProperty("conflicts", total.conflicts);
    RecordProperty("saved_unread", total.savedUnread);
    RecordProperty("misreported", total.misreported);
    RecordProperty("busy_retries", total.busy);
    RecordProperty("milliseconds", int(ms));
    std::printf("journal %s: %d posts, %d conflicts, %d saved but not read back, %d said saved after taking theirs, "
                "%d locked and retried, %lld ms\n",
                GetParam(), total.posts, total.conflicts, total.savedUnread, total.misreported, total.busy, ms);
}

// Runs the test once for each journal mode and uses the mode as the ending of the test's name, so
// a new value may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(JournalModes, ConflictStress, ::testing::Values("delete", "wal"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });
