// shoal-stalls: the longest time Shoal's GUI thread goes without answering while the user works on a
// large table, one case per run.
//
//   shoal-stalls TARGET CASE [after-index]
//
// TARGET is an SQLite file or an aliases file (.ini) whose DBDEMOS names the table, as for shoal-bench.
// The probe is a 1 ms QTimer (Qt::PreciseTimer) on the GUI thread that notes when it fires; a stall is
// the time between two of its firings, so it counts whatever keeps the thread from its event loop,
// including the loop nested in a wait for the database. CASE, each measured from the start of the
// user's action to the moment its result is painted, and SETTLE_MS (300) after:
//   open        from the window shown to its first paint with rows, and the second after it (the
//               count asked for, the key index begun); gaps before the window exists are launch time
//               and shown apart (before_window_ms)
//   ctrl-end    Ctrl+End to the last record painted
//   jumps       ten scroll-bar jumps to far records (the slider moved as a drag moves it), one after
//               the other as each is painted; the same targets in every run
//   find        the find bar on Common_Name (Right, Right, Ctrl+F), " <N-5>" typed, Enter: to the
//               record found painted
//   insert      Ctrl+End, Up x3, Insert, Species No N-3.5 and a name typed, Up (the post): to the
//               posted window painted. The record stays: the script deletes it after the run
//   cold-click  the first click on a row, then one in the scroll bar below the slider (a page), then a
//               drag to 90 %; the script drops the file from the page cache before the start, so the
//               open is cold too (open_stall_ms)
//   lock-post   SQLite: `sqlite3` holds the write lock (BEGIN IMMEDIATE) for LOCK_MS (2000) while a
//               name is typed and posted (Up); the post waits for the lock
//   lock-read   server: a `psql` session (CONNINFO from SHOAL_STALLS_CONNINFO) holds ACCESS EXCLUSIVE
//               on the table for LOCK_MS (3000) while Ctrl+End and Page Up are pressed; the box that
//               says the table is busy is closed once it shows; Ctrl+End again after the lock
//   close       the window closed CLOSE_AFTER_MS (200) after its first paint; this program starts
//               itself as the window's process and times from the close to that process's exit
//               (killed after EXIT_DEADLINE_S, 60: then exited=0)
//   close-busy  Ctrl+End, and the window closed CLOSE_BUSY_AFTER_MS (50) later, while it waits for the
//               count (on a table without kept counts): the close cancels the wait and is carried out
//               after it
//   evict       not a case: drops FILE (an SQLite file) from the page cache (posix_fadvise), and says
//               how much of it was cached before and after (mincore)
// after-index: the action starts once the key index is built (the builder's thread has ended) and
// 500 ms more, instead of right after the first paint. Every action starts from the program's own
// event loop, not from a wait nested in it, as input from the window system would.
//
// Output, key=value on one line: case index stall_ms (the longest gap) worst_at (the step it began
// in, and when) action_ms (start to result painted) gaps_over_50 gaps_over_100 ticks ok (1 when the
// action did what it should), then what the case adds. SHOAL_STALLS_TRACE_MS=n prints the GUI
// thread's stack to stderr whenever the probe is n ms late (a watchdog thread signals it), to name
// the call that stalls.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <functional>
#include <pthread.h>
#include <random>
#include <spawn.h>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Forms.h"
#include "Unit1.h"

extern char **environ;

namespace {

QElapsedTimer sinceStart;
qint64 now() { return sinceStart.nsecsElapsed(); }
double ms(qint64 ns) { return double(ns) / 1e6; }
qint64 monotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

// ---- the probe ----------------------------------------------------------------------------------

struct Step
{
    qint64 at;
    std::string name;
};

class Probe : public QObject
{
public:
    std::vector<qint64> ticks;
    std::vector<Step> steps;  // what the harness was doing from when on
    std::atomic<qint64> lastTick{0};

    Probe()
    {
        ticks.reserve(1 << 20);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            ticks.push_back(now());
            lastTick = ticks.back();
        });
        ticks.push_back(now());
        lastTick = ticks.back();
        timer_.start();
    }
    void mark(const std::string &name) { steps.push_back({now(), name}); }

    struct Worst
    {
        double ms = 0;
        qint64 start = 0;
        int over50 = 0, over100 = 0, ticks = 0;
    };
    // The longest gap inside [from, to], gaps that cross an end cut there.
    Worst worst(qint64 from, qint64 to) const
    {
        Worst w;
        for (size_t i = 1; i < ticks.size(); ++i) {
            const qint64 a = std::max(ticks[i - 1], from), b = std::min(ticks[i], to);
            if (b <= a) continue;
            ++w.ticks;
            const double gap = ms(b - a);
            if (gap > 50) ++w.over50;
            if (gap > 100) ++w.over100;
            if (gap > w.ms) w.ms = gap, w.start = a;
        }
        return w;
    }
    std::string stepAt(qint64 at) const
    {
        const Step *in = nullptr;
        for (const Step &s : steps)
            if (s.at <= at) in = &s;
        if (!in) return "start";
        char text[200];
        std::snprintf(text, sizeof text, "%s+%.1fms", in->name.c_str(), ms(at - in->at));
        std::string word = text;
        std::replace(word.begin(), word.end(), ' ', '_');  // one value of a key=value line
        return word;
    }

private:
    QTimer timer_;
};

Probe *probe = nullptr;

// SHOAL_STALLS_TRACE_MS: a watchdog that has the GUI thread print its own stack while it is late.
pthread_t guiThread;
void printStack(int)
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    static const char header[] = "---- GUI thread, stalled:\n";
    (void)!write(2, header, sizeof header - 1);
    backtrace_symbols_fd(frames, n, 2);
}
void startWatchdog(int lateMs)
{
    void *warm[1];
    backtrace(warm, 1);  // loads what backtrace needs before a signal handler calls it
    guiThread = pthread_self();
    std::signal(SIGUSR2, printStack);
    std::thread([lateMs] {
        pthread_setname_np(pthread_self(), "stall-watchdog");
        qint64 tracedTick = -1;
        int traces = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const qint64 tick = probe ? probe->lastTick.load() : 0;
            if (!probe || tick == 0) continue;
            const qint64 late = sinceStart.nsecsElapsed() - tick;
            if (tick != tracedTick) traces = 0;
            // At lateMs, then every lateMs while the same stall lasts, at most five times.
            if (late > qint64(lateMs) * 1000000 * (traces + 1) && traces < 5) {
                std::fprintf(stderr, "---- probe %.0f ms late at %.1f ms\n", ms(late), ms(sinceStart.nsecsElapsed()));
                pthread_kill(guiThread, SIGUSR2);
                tracedTick = tick;
                ++traces;
            }
        }
    }).detach();
}

// ---- the window ---------------------------------------------------------------------------------

// Counts the viewport's paints that show rows, as shoal-bench does.
class PaintWatch : public QObject
{
public:
    int paints = 0;
    qint64 lastPaint = -1;
    std::function<void()> onFirstPaint;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || delivering_) return false;
        delivering_ = true;
        QCoreApplication::sendEvent(watched, event);
        delivering_ = false;
        if (Form1 && Form1->DBGrid1->DataLink()->RecordCount() > 0) {
            lastPaint = now();
            if (++paints == 1 && onFirstPaint) QTimer::singleShot(0, this, [this] { fromOuterLoop(onFirstPaint); });
        }
        return true;
    }
    // fn once the loop running is QApplication::exec's own, not one nested in a wait.
    void fromOuterLoop(const std::function<void()> &fn)
    {
        if (QThread::currentThread()->loopLevel() > 1) return (void)QTimer::singleShot(1, this, [this, fn] { fromOuterLoop(fn); });
        fn();
    }

private:
    bool delivering_ = false;
};

PaintWatch *watch = nullptr;
qint64 windowShown = -1;
bool forParent = false;  // the window's process of close and close-busy
qint64 windowHidden = -1;

class ShowWatch : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show && windowShown < 0) windowShown = now();
        if (event->type() == QEvent::Hide && windowHidden < 0) {
            windowHidden = now();
            if (forParent) {  // should the exit not come
                std::printf("hidden_ns=%lld\n", (long long)monotonicNs());
                std::fflush(stdout);
            }
        }
        return false;
    }
};

QAbstractScrollArea *gridWidget() { return static_cast<QAbstractScrollArea *>(Form1->DBGrid1->Widget()); }

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "shoal-stalls: %s\n", what);
    std::fflush(stdout);
    std::_Exit(1);
}

// Events until done() holds, at most timeoutMs.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (QCoreApplication::closingDown()) return false;
    }
    return true;
}
void pause(int msToWait) { waitUntil([] { return false; }, msToWait); }

// Events until done() holds and a paint has come after that.
bool untilPainted(const std::function<bool()> &done, int timeoutMs)
{
    if (!waitUntil(done, timeoutMs)) return false;
    const qint64 since = now();
    gridWidget()->viewport()->update();
    return waitUntil([&] { return watch->lastPaint >= since; }, timeoutMs);
}

// The program's own threads besides the GUI thread: each connection has one (std::thread keeps the
// process's name; Qt's pooled threads and the watchdog are named otherwise).
int connectionThreads()
{
    const QString self = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().left(15);
    int n = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == self) ++n;
    }
    return n - 1;
}

// The key index is in once the builder's connection thread, begun after the window's own, has gone.
void waitForIndex()
{
    bool building = false;
    const bool built = waitUntil([&] {
        const int n = connectionThreads();
        building = building || n >= 2;
        return building && n <= 1;
    }, 600000);
    if (!built) fail("the key index was not built within 10 minutes");
    pause(500);
}

void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QWidget *to = QApplication::focusWidget();
    QTest::keyClick(to ? to : gridWidget(), k, m);
}
void type(const QString &text)
{
    for (QChar c : text) {
        QWidget *to = QApplication::focusWidget();
        QTest::keyClicks(to ? to : gridWidget(), QString(c));
    }
}

// ---- the cases ----------------------------------------------------------------------------------

struct Result
{
    qint64 from = 0, to = 0;  // what the stall is measured over
    qint64 actionEnd = 0;
    bool ok = false;
    std::string extra;
};

void add(Result &r, const char *format, double value)
{
    char text[100];
    std::snprintf(text, sizeof text, format, value);
    r.extra += ' ';
    r.extra += text;
}

int rows()
{
    // Known at once from the kept counts, or counted meanwhile by the builder.
    TTable *table = Form1->Table1;
    if (!waitUntil([&] { return table->RecordCountKnown(); }, 600000)) fail("no record count within 10 minutes");
    return table->RecordCount();
}

void ctrlEnd(Result &r)
{
    TTable *table = Form1->Table1;
    probe->mark("ctrl-end");
    r.from = now();
    key(Qt::Key_End, Qt::ControlModifier);
    r.ok = untilPainted([&] { return table->Eof() && table->RecNo() > 1; }, 600000);
    r.actionEnd = now();
    add(r, "rec_no=%.0f", table->RecNo());
}

void jumps(Result &r)
{
    TTable *table = Form1->Table1;
    const int count = rows();
    QScrollBar *bar = gridWidget()->verticalScrollBar();
    if (!waitUntil([&] { return bar->maximum() == count - 1; }, 10000)) fail("the scroll bar does not reach the count");
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> pick(1, count);
    double slowest = 0;
    r.from = now();
    r.ok = true;
    for (int i = 1; i <= 10; ++i) {
        int target;
        do target = pick(random);
        while (std::abs(target - table->RecNo()) < count / 10);
        probe->mark("jump " + std::to_string(i));
        const qint64 start = now();
        bar->setSliderPosition(target - 1);  // what a drag does: SliderMove, then the value
        r.ok = untilPainted([&] { return table->RecNo() == target; }, 600000) && r.ok;
        slowest = std::max(slowest, ms(now() - start));
    }
    r.actionEnd = now();
    add(r, "slowest_jump_ms=%.1f", slowest);
}

void find(Result &r)
{
    TTable *table = Form1->Table1;
    const int count = rows();
    const int wanted = std::max(1, count - 5);
    probe->mark("find: columns");
    r.from = now();
    key(Qt::Key_Right);
    key(Qt::Key_Right);  // Common_Name
    probe->mark("find: Ctrl+F");
    key(Qt::Key_F, Qt::ControlModifier);
    auto *edit = Form1->Widget()->findChild<QLineEdit *>(QStringLiteral("findText"));
    if (!edit || !waitUntil([&] { return edit->hasFocus(); }, 5000)) fail("the find bar did not open");
    probe->mark("find: typing");
    type(QStringLiteral(" %1").arg(wanted));
    probe->mark("find: Enter");
    const qint64 enter = now();
    key(Qt::Key_Return);
    r.ok = untilPainted([&] { return table->RecNo() == wanted; }, 600000);
    r.actionEnd = now();
    add(r, "find_ms=%.1f", ms(r.actionEnd - enter));
    add(r, "rec_no=%.0f", table->RecNo());
}

void insert(Result &r)
{
    TTable *table = Form1->Table1;
    const int count = rows();
    const QString speciesNo = QStringLiteral("%1.5").arg(count - 4);  // between the 4th and 3rd from the end
    ctrlEnd(r);
    const qint64 from = r.from;
    probe->mark("insert: Up x3");
    for (int i = 0; i < 3; ++i) key(Qt::Key_Up);
    if (!untilPainted([&] { return table->RecNo() == count - 3; }, 600000)) fail("Up did not reach the record");
    probe->mark("insert: Insert");
    key(Qt::Key_Insert);
    if (!waitUntil([&] { return table->State() == dsInsert; }, 10000)) fail("Insert began no record");
    probe->mark("insert: typing");
    type(speciesNo);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);  // Common_Name
    type(QStringLiteral("Stall bench"));
    probe->mark("insert: Up (post)");
    const qint64 post = now();
    key(Qt::Key_Up);
    r.ok = untilPainted([&] { return table->State() == dsBrowse; }, 600000);
    r.actionEnd = now();
    r.from = from;
    add(r, "post_ms=%.1f", ms(r.actionEnd - post));
    add(r, "count_after=%.0f", table->RecordCountKnown() ? table->RecordCount() : -1);
    r.extra += " species_no=" + speciesNo.toStdString();
}

void coldClick(Result &r)
{
    TTable *table = Form1->Table1;
    TDBGrid *grid = Form1->DBGrid1;
    QWidget *viewport = gridWidget()->viewport();
    r.from = now();
    probe->mark("cold: click on row 5");
    const TRect cell = grid->CellRect(2, 5);
    const qreal dpr = viewport->devicePixelRatioF();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(int(cell.center().x() / dpr), int(cell.center().y() / dpr)));
    bool ok = untilPainted([&] { return table->RecNo() == 5; }, 600000);
    const qint64 firstClick = now();
    add(r, "first_click_ms=%.1f", ms(firstClick - r.from));
    probe->mark("cold: click below the slider");
    QScrollBar *bar = gridWidget()->verticalScrollBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - bar->width() * 2));
    ok = untilPainted([&] { return table->RecNo() > 5; }, 600000) && ok;
    const qint64 page = now();
    add(r, "page_click_ms=%.1f", ms(page - firstClick));
    const int count = rows();
    const int target = count / 10 * 9;
    if (!waitUntil([&] { return bar->maximum() == count - 1; }, 10000)) fail("the scroll bar does not reach the count");
    probe->mark("cold: drag to 90 %");
    bar->setSliderPosition(target - 1);
    ok = untilPainted([&] { return table->RecNo() == target; }, 600000) && ok;
    r.actionEnd = now();
    add(r, "drag_ms=%.1f", ms(r.actionEnd - page));
    r.ok = ok;
}

// Another program holding a lock on TARGET, through its standard input.
class Locker
{
public:
    // sqlite3 on the file, or psql on SHOAL_STALLS_CONNINFO; holds the lock once Start returns.
    void Start(const QString &target)
    {
        if (target.endsWith(QLatin1String(".ini"))) {
            const QString conninfo = qEnvironmentVariable("SHOAL_STALLS_CONNINFO");
            if (conninfo.isEmpty()) fail("lock-read needs SHOAL_STALLS_CONNINFO (the server's connection string)");
            process_.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                                     QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                                     QStringLiteral("-d"), conninfo});
            process_.write("BEGIN;\nLOCK TABLE \"biolife.DB\" IN ACCESS EXCLUSIVE MODE;\nSELECT 'locked';\n");
        } else {
            process_.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), target});
            process_.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
        }
        QByteArray said;
        const bool locked = waitUntil([&] {
            said += process_.readAllStandardOutput();
            return said.contains("locked") || process_.state() == QProcess::NotRunning;
        }, 30000);
        if (!locked || !said.contains("locked")) fail("the other program did not take the lock");
    }
    void Release()
    {
        process_.write("COMMIT;\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) fail("the other program did not end");
    }

private:
    QProcess process_;
};

void lockPost(Result &r, const QString &target)
{
    TTable *table = Form1->Table1;
    const int lockMs = envInt("LOCK_MS", 2000);
    key(Qt::Key_Right);
    key(Qt::Key_Right);  // Common_Name
    key(Qt::Key_Down);
    TField *name = table->FieldByName(QStringLiteral("Common_Name"));
    const QString original = name->Text();
    const int recNo = table->RecNo();
    Locker locker;
    locker.Start(target);
    probe->mark("lock: typing");
    r.from = now();
    // Released while the post below waits for it.
    QTimer::singleShot(lockMs, [&] {
        probe->mark("lock: released");
        locker.Release();
    });
    type(QStringLiteral("Locked name"));
    probe->mark("lock: Up (post)");
    const qint64 post = now();
    key(Qt::Key_Up);
    r.ok = untilPainted([&] { return table->State() == dsBrowse; }, 600000);
    r.actionEnd = now();
    add(r, "post_ms=%.1f", ms(r.actionEnd - post));
    add(r, "lock_ms=%.0f", lockMs);
    // The name as it was, for the next run (not timed).
    const qint64 end = now();
    table->SetRecNo(recNo);
    const bool posted = name->Text() == QStringLiteral("Locked name");
    table->Edit();
    name->SetText(original);
    table->Post();
    r.ok = r.ok && posted;
    probe->mark("restored");
    r.to = end;
}

void lockRead(Result &r, const QString &target)
{
    TTable *table = Form1->Table1;
    const int lockMs = envInt("LOCK_MS", 3000);
    Locker locker;
    locker.Start(target);
    r.from = now();
    bool released = false;
    QTimer::singleShot(lockMs, [&] {
        probe->mark("lock: released");
        locker.Release();
        released = true;
    });
    int boxes = 0;
    // Each box that says the table is busy is closed as soon as it shows, as the user would.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            ++boxes;
            probe->mark("lock: box closed");
            box->close();
        }
    });
    closer.start(20);
    probe->mark("lock: Ctrl+End");
    key(Qt::Key_End, Qt::ControlModifier);
    pause(300);
    probe->mark("lock: Page Up");
    key(Qt::Key_PageUp);
    if (!waitUntil([&] { return released; }, lockMs + 30000)) fail("the lock was not released");
    probe->mark("lock: Ctrl+End after");
    key(Qt::Key_End, Qt::ControlModifier);
    r.ok = untilPainted([&] { return table->Eof() && table->RecNo() > 1; }, 600000);
    r.actionEnd = now();
    closer.stop();
    add(r, "busy_boxes=%.0f", boxes);
    add(r, "lock_ms=%.0f", lockMs);
}

// close and close-busy: the window's process, started by the parent below.
void closeWindow(Result &r, bool busy)
{
    const int after = busy ? envInt("CLOSE_BUSY_AFTER_MS", 50) : envInt("CLOSE_AFTER_MS", 200);
    QTimer::singleShot(after, [&r] {
        probe->mark("close");
        r.from = now();
        std::printf("close_ns=%lld\n", (long long)monotonicNs());
        std::fflush(stdout);
        Form1->Widget()->close();
    });
    if (busy) {
        probe->mark("close: Ctrl+End");
        key(Qt::Key_End, Qt::ControlModifier);  // waits for the count, in a loop nested here, until the close
    }
}

void report(const std::string &kase, bool afterIndex, const Result &r)
{
    const Probe::Worst w = probe->worst(r.from, r.to);
    std::printf("case=%s index=%s stall_ms=%.1f worst_at=%s action_ms=%.1f gaps_over_50=%d gaps_over_100=%d ticks=%d "
                "ok=%d%s\n",
                kase.c_str(), afterIndex ? "after" : "before", w.ms, probe->stepAt(w.start).c_str(),
                ms(r.actionEnd - r.from), w.over50, w.over100, w.ticks, r.ok ? 1 : 0, r.extra.c_str());
    std::fflush(stdout);
}

// ---- the parent of close and close-busy ---------------------------------------------------------

int closeParent(char *self, const char *target, const char *kase)
{
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string child = std::string(kase) + "-child";
    char *argv[] = {self, const_cast<char *>(target), const_cast<char *>(child.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) return 1;
    close(out[1]);
    // Its lines as they come, and its exit, waited for at most a minute after it started.
    std::string lines;
    char buffer[4096];
    qint64 closeNs = -1, hiddenNs = -1, exitNs = -1;
    int status = 0;
    const int flags = fcntl(out[0], F_GETFL);
    fcntl(out[0], F_SETFL, flags | O_NONBLOCK);
    const qint64 deadline = monotonicNs() + qint64(envInt("EXIT_DEADLINE_S", 60)) * 1000000000;
    while (monotonicNs() < deadline) {
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, size_t(n));
        if (const auto at = lines.find("close_ns="); at != std::string::npos && closeNs < 0) closeNs = std::atoll(lines.c_str() + at + 9);
        if (const auto at = lines.find("hidden_ns="); at != std::string::npos && hiddenNs < 0) hiddenNs = std::atoll(lines.c_str() + at + 10);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exitNs = monotonicNs();
            for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, size_t(n));
            break;
        }
        usleep(200);
    }
    const bool hung = exitNs < 0;
    if (hung) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The child's own line, then when it exited.
    std::string line = lines.substr(lines.find("case=") == std::string::npos ? lines.size() : lines.find("case="));
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) {
        char text[200];
        std::snprintf(text, sizeof text, "case=%s ok=0 close_to_hidden_ms=%.1f", kase, hiddenNs < 0 || closeNs < 0 ? -1.0 : ms(hiddenNs - closeNs));
        line = text;
    }
    std::printf("%s close_to_exit_ms=%.1f exited=%d exit_code=%d\n", line.c_str(),
                hung || closeNs < 0 ? -1.0 : ms(exitNs - closeNs), hung ? 0 : 1,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return hung || closeNs < 0 ? 1 : 0;
}

// How much of the file is in the page cache, in per cent.
double cachedPercent(int fd, off_t size)
{
    if (size == 0) return 0;
    void *map = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> in((size_t(size) + page - 1) / page);
    double percent = -1;
    if (mincore(map, size_t(size), in.data()) == 0)
        percent = 100.0 * double(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) / double(in.size());
    munmap(map, size_t(size));
    return percent;
}

int evict(const char *file)
{
    const int fd = open(file, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::fprintf(stderr, "shoal-stalls: cannot open %s\n", file);
        return 1;
    }
    const double before = cachedPercent(fd, st.st_size);
    fdatasync(fd);  // dirty pages would stay
    const int failed = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const double after = cachedPercent(fd, st.st_size);
    close(fd);
    std::printf("evicted=%d cached_before_pct=%.1f cached_after_pct=%.1f\n", failed == 0 ? 1 : 0, before, after);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char *argv[])
{
    sinceStart.start();
    const char *const cases[] = {"open", "ctrl-end", "jumps", "find", "insert", "cold-click", "lock-post", "lock-read",
                                 "close", "close-busy", "close-child", "close-busy-child", "evict"};
    const bool afterIndex = argc == 4 && std::strcmp(argv[3], "after-index") == 0;
    if ((argc != 3 && !afterIndex) || std::none_of(std::begin(cases), std::end(cases), [&](const char *c) {
            return std::strcmp(argv[2], c) == 0;
        })) {
        std::fprintf(stderr, "usage: shoal-stalls FILE|ALIASES.ini "
                             "open|ctrl-end|jumps|find|insert|cold-click|lock-post|lock-read|close|close-busy "
                             "[after-index]\n");
        return 2;
    }
    const QString target = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const std::string kase = argv[2];
    if (!QFileInfo(target).isFile()) {
        std::fprintf(stderr, "shoal-stalls: no such file %s\n", argv[1]);
        return 1;
    }
    if (kase == "evict") return evict(argv[1]);
    if (kase == "close" || kase == "close-busy") return closeParent(argv[0], argv[1], argv[2]);
    const bool child = kase.size() > 6 && kase.compare(kase.size() - 6, 6, "-child") == 0;
    const std::string shown = child ? kase.substr(0, kase.size() - 6) : kase;
    forParent = child;

    QTemporaryDir dir;
    if (target.endsWith(QLatin1String(".ini"))) {
        qputenv("SHOAL_ALIASES", target.toLocal8Bit());
    } else {
        QFile ini(dir.filePath(QStringLiteral("aliases.ini")));
        if (!dir.isValid() || !ini.open(QIODevice::WriteOnly)) fail("cannot write an aliases file");
        ini.write("[DBDEMOS]\ndriver=sqlite\ndatabase=" + target.toUtf8() + "\n");
        ini.close();
        qputenv("SHOAL_ALIASES", ini.fileName().toLocal8Bit());
    }
    if (const int late = envInt("SHOAL_STALLS_TRACE_MS", 0); late > 0) startWatchdog(late);
    const int settle = envInt("SETTLE_MS", 300);

    Result result;
    bool done = false;
    int programOnly = 1;
    const int code = TApplication::Execute(programOnly, argv, [&] {
        Application->Initialize();
        probe = new Probe;  // before the form: its opening waits in loops that the probe sees
        probe->mark("create form");
        Application->CreateForm(Form1);
        if (Form1->Table1->IsEmpty()) fail("no rows in \"biolife.DB\"");
        ShowWatch shownWatch;
        Form1->Widget()->installEventFilter(&shownWatch);
        watch = new PaintWatch;
        gridWidget()->viewport()->installEventFilter(watch);
        probe->mark("show");
        watch->onFirstPaint = [&] {
            const qint64 firstPaint = watch->lastPaint;
            probe->mark("after first paint");
            if (shown == "open" || shown == "cold-click") {
                pause(1000);
                const Probe::Worst before = probe->worst(0, windowShown);
                const Probe::Worst open = probe->worst(windowShown, now());
                add(result, "first_paint_ms=%.1f", ms(firstPaint));
                add(result, "before_window_ms=%.1f", before.ms);
                if (shown == "open") {
                    result.from = windowShown;
                    result.actionEnd = firstPaint;
                    result.to = now();
                    result.ok = true;
                } else {
                    add(result, "open_stall_ms=%.1f", open.ms);
                }
            }
            if (afterIndex) {
                probe->mark("waiting for the index");
                const qint64 waited = now();
                waitForIndex();
                add(result, "index_wait_ms=%.0f", ms(now() - waited));
            }
            if (shown == "ctrl-end") ctrlEnd(result);
            else if (shown == "jumps") jumps(result);
            else if (shown == "find") find(result);
            else if (shown == "insert") insert(result);
            else if (shown == "cold-click") coldClick(result);
            else if (shown == "lock-post") lockPost(result, target);
            else if (shown == "lock-read") lockRead(result, target);
            else if (shown == "close" || shown == "close-busy") {
                closeWindow(result, shown == "close-busy");
                return;  // the window's close ends the program
            }
            if (shown != "open") {
                pause(settle);
                if (!result.to) result.to = now();
            }
            done = true;
            report(shown, afterIndex, result);
            // A quit that got lost must not hold the run (the close cases time the way out).
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(20));
                std::fprintf(stderr, "shoal-stalls: the program did not end within 20 s of its measurement\n");
                std::_Exit(3);
            }).detach();
            Application->Terminate();
        };
        Application->Run();
        if (shown == "close" || shown == "close-busy") {
            result.to = now();
            result.actionEnd = windowHidden;
            result.ok = windowHidden >= 0;
            add(result, "close_to_hidden_ms=%.1f", windowHidden >= 0 ? ms(windowHidden - result.from) : -1);
            add(result, "close_to_loop_end_ms=%.1f", ms(result.to - result.from));
            done = true;
            report(shown, afterIndex, result);
        }
    });
    (void)code;
    return done && result.ok ? 0 : 1;
}
