// A real network between the table and its server, cut as an outage cuts it: a router in the middle
// drops every packet and neither end is told (tests/support/netns-pg.sh). With the alias's default
// keepalives and tcp_user_timeout the session is found lost within about ten seconds, idle or in the
// middle of a post; the step that meets it says so and keeps what was typed, and once the link is back
// the next step connects again and writes the record once. Needs root (network namespaces); the times
// to detection are printed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <unistd.h>

#include "SpeciesTable.h"

namespace {
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The script's network and its server, for as long as the object lives. The server's socket stands in
// for the test server's (SHOAL_TEST_PG_HOST), so TestPostgres makes its database there; the table
// reaches it over TCP only, through the router.
class Network
{
public:
    Network()
    {
        for (const char *name : {"SHOAL_TEST_PG_HOST", "SHOAL_TEST_PG_PORT"})
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qunsetenv("SHOAL_TEST_PG_HOST");  // no server for SpeciesData until ours is up
        deadline_.setSingleShot(true);
        deadline_.callOnTimeout([this] {
            Mend();
            mendedByDeadline = true;
        });
        if (geteuid() != 0) {
            unavailable = "Not root: cutting a link needs a network of the test's own, which only root may make.";
            return;
        }
        int status = 0;
        const QString out = run("up", &status);
        if (status == 77) {
            unavailable = out;
            return;
        }
        if (status != 0) {
            failure = "netns-pg.sh up failed: " + out;
            return;
        }
        up_ = true;
        const QRegularExpressionMatch m = QRegularExpression("host=(\\S+) port=(\\S+) socket=(\\S+)").match(out);
        if (!m.hasMatch()) {
            failure = "netns-pg.sh up said: " + out;
            return;
        }
        host = m.captured(1);
        port = m.captured(2);
        socket = m.captured(3);
        qputenv("SHOAL_TEST_PG_HOST", socket.toLocal8Bit());
        qputenv("SHOAL_TEST_PG_PORT", port.toLocal8Bit());
    }
    ~Network()
    {
        for (const Saved &s : saved_) {
            if (s.was) qputenv(s.name, s.value);
            else qunsetenv(s.name);
        }
        if (up_) run("down");
    }
    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;

    // Cuts the link; it is mended by Mend, or 20 s later at the latest, so that a step that never
    // notices comes back (and fails the test) rather than waiting for TCP's own verdict.
    void Cut()
    {
        EXPECT_EQ(run("cut"), "");
        cut_ = true;
        cutAt = Clock::now();
        deadline_.start(20000);
    }
    void Mend()
    {
        deadline_.stop();
        if (!cut_) return;
        EXPECT_EQ(run("mend"), "");
        cut_ = false;
    }

    QString unavailable;  // a sentence saying why this machine cannot
    QString failure;
    QString host, port, socket;
    Clock::time_point cutAt;
    bool mendedByDeadline = false;

private:
    QString run(const char *action, int *status = nullptr)
    {
        QProcess p;
        p.start("bash", {SHOAL_SOURCE_DIR "/tests/support/netns-pg.sh", action,
                         QString::number(QCoreApplication::applicationPid())});
        p.waitForFinished(60000);
        if (status) *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    }

    struct Saved
    {
        const char *name;
        bool was;
        QByteArray value;
    };
    std::vector<Saved> saved_;
    bool up_ = false;
    bool cut_ = false;
    QTimer deadline_;
};

// Each write the server commits, logged by a trigger: a record written twice shows twice.
const char *const writeLog = R"sql(
CREATE TABLE written (n serial PRIMARY KEY, key double precision, name varchar(30));
CREATE FUNCTION log_write() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN INSERT INTO written (key, name) VALUES (NEW."Species No", NEW."Common_Name"); RETURN NEW; END $$;
CREATE TRIGGER log_write AFTER INSERT OR UPDATE ON "biolife.DB" FOR EACH ROW EXECUTE FUNCTION log_write();
)sql";

// The species table, its alias on the server behind the network with nothing but host and port of its
// own (a later key replaces TestPostgres's socket folder): the default keepalives and tcp_user_timeout.
class NetworkCut : public ::testing::Test, protected Network, protected SpeciesData
{
protected:
    NetworkCut()
        : SpeciesData(40, 7, QStringLiteral("host=%1\nport=%2\n").arg(host, port), Engine::PostgreSQL)
    {
    }
    void SetUp() override
    {
        if (!unavailable.isEmpty()) GTEST_SKIP() << unavailable.toStdString();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        ASSERT_FALSE(skipped());
        server->Psql(writeLog);
        // The count's own session (the key index's builder) has ended: only the window's is cut.
        for (int i = 0; i < 100 && sessions() != "1"; ++i) QTest::qWait(50);
        ASSERT_EQ(sessions(), "1");
        ASSERT_EQ(server->Psql("SELECT client_addr IS NOT NULL FROM pg_stat_activity WHERE application_name = 'shoal'"), "t")
            << "the table's session is not over TCP";
    }
    void TearDown() override { Mend(); }  // before the table closes and its database is dropped

    QString sessions() { return server->Psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'shoal'"); }
    // What the table's step raised, and how long after the cut: the step is expected to fail.
    template <typename F>
    QString lost(const char *what, F &&step)
    {
        const auto started = Clock::now();
        QString message = "nothing was raised";
        try {
            step();
        } catch (const EDBEngineError &e) {
            message = e.Message();
        }
        const double sinceCut = std::chrono::duration<double>(Clock::now() - cutAt).count();
        const double stepTook = secondsSince(started);
        std::cout << "[  TIMES   ] " << what << ": said " << sinceCut << " s after the cut (the step took " << stepTook
                  << " s): " << message.toStdString() << std::endl;
        RecordProperty("seconds_to_detection", std::to_string(sinceCut));
        RecordProperty("seconds_in_step", std::to_string(stepTook));
        EXPECT_FALSE(mendedByDeadline) << "not noticed within 20 s: the link was mended under the step";
        EXPECT_LT(sinceCut, 20.0);
        return message;
    }
};

const char *const lostText = "the connection to the server was lost";
}

// An idle session: nothing is sent, so the keepalives are what finds the link dead (5 s idle, then
// probes 2 s apart; the kernel gives up at the first probe past tcp_user_timeout's 10 s, about 11 s
// after the last packet). The step comes after that and fails at once; without the keepalives it
// would wait out tcp_user_timeout as well and be past the 20 s.
TEST_F(NetworkCut, WhileIdleTheNextStepSaysTheServerIsLostAndTheOneAfterConnectsAgain)
{
    Cut();
    QTest::qWait(12000);
    EXPECT_TRUE(lost("a move after 12 s idle", [&] { table->MoveBy(20); }).contains(lostText));
    EXPECT_EQ(where(), "recno=1 key=10 state=browse");
    Mend();
    EXPECT_EQ(table->MoveBy(20), 20);
    EXPECT_EQ(where(), "recno=21 key=210 state=browse");
    EXPECT_EQ(windowAgainstFile(), "");
}

// A post under way: its statement waits for an answer that never comes, and tcp_user_timeout ends the
// wait. Cut before the post (its BEGIN waits), and inside its transaction (the insert is done, the
// COMMIT waits): there the server's session, which never hears of the cut, holds the new key until its
// own keepalives give up on us, and the post made again waits for that. Either way nothing is written,
// the record stays as typed, and the post after the link is back writes it once.
struct PostCut
{
    const char *name;
    bool insert;
    bool beforeCommit;
};
void PrintTo(const PostCut &c, std::ostream *os) { *os << c.name; }

class NetworkCutInPost : public NetworkCut, public ::testing::WithParamInterface<PostCut>
{
};

TEST_P(NetworkCutInPost, IsSaidKeepsWhatWasTypedAndTheNextPostWritesItOnce)
{
    const PostCut &c = GetParam();
    const int key = c.insert ? 45 : 10;
    if (c.insert) {
        table->MoveBy(4);
        table->Insert();
        f("Species No")->SetText("45");
    } else {
        table->Edit();
    }
    f("Common_Name")->SetText("Typed before the cut");
    QString held;
    QTimer whenHeld;
    if (c.beforeCommit) {
        table->HoldAt(4);  // BEGIN, the statement prepared, run, then the COMMIT
        whenHeld.callOnTimeout([&] {
            if (!table->Cursor->Holding) return;
            whenHeld.stop();
            held = server->Psql("SELECT state, backend_xid IS NOT NULL FROM pg_stat_activity WHERE application_name = 'shoal'");
            Cut();
            table->Cursor->Release();
        });
        whenHeld.start(5);
    } else {
        Cut();
    }
    EXPECT_TRUE(lost(c.name, [&] { table->Post(); }).contains(lostText));
    if (c.beforeCommit) {
        EXPECT_EQ(held, "idle in transaction|t");  // between its write and its COMMIT
    }
    EXPECT_EQ(table->State(), c.insert ? dsInsert : dsEdit);
    EXPECT_EQ(f("Species No")->AsString(), QString::number(key));
    EXPECT_EQ(f("Common_Name")->AsString(), "Typed before the cut");
    EXPECT_EQ(server->Psql(QStringLiteral("SELECT count(*) FROM written WHERE key = %1").arg(key)), "0");
    Mend();

    const auto mended = Clock::now();
    try {
        table->Post();
    } catch (const EDBEngineError &e) {
        ADD_FAILURE() << "the post once the link was back: " << e.Message().toStdString();
    }
    std::cout << "[  TIMES   ] the post after the link was back took " << secondsSince(mended) << " s" << std::endl;
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(server->Psql(QStringLiteral("SELECT count(*), max(name) FROM written WHERE key = %1").arg(key)),
              "1|Typed before the cut");
    EXPECT_EQ(count(), c.insert ? "41" : "40");
    EXPECT_EQ(windowAgainstFile(), "");
}

INSTANTIATE_TEST_SUITE_P(, NetworkCutInPost,
                         ::testing::Values(PostCut{"AnEditCutBeforeItsPost", false, false},
                                           PostCut{"AnInsertCutBeforeItsCommit", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });
