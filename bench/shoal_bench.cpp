// shoal-bench: Shoal's own window (TForm1 with its grid over Table1) measured the way shoal-baseline
// measures the plain QTableView, so that the two programs' figures divide into ratios.
//
//   shoal-bench FILE MODE      MODE: first-paint | ctrl-end | repaint | down | pagedown | jumps |
//                                    jump-random | repaint-default
//
// FILE is an SQLite file with Shoal's schema (bench/generate-species.sh makes one); the program
// points the alias DBDEMOS at it through an aliases file of its own (SHOAL_ALIASES), then starts
// exactly as src/main.cpp does. A FILE ending in .ini is an aliases file instead, used as it is, so
// that DBDEMOS may name a PostgreSQL server (bench/run-engines.sh writes one). Each mode prints
// key=value lines on stdout and exits 0:
//   first-paint  first_paint_ms (since the start of main to the end of the first paint showing
//                rows) rss_kb
//   ctrl-end     ctrl_end_ms (a real Ctrl+End key event to the grid, to the end of the paint after
//                it) reached_row (Table1->RecNo()) record_count (Table1->RecordCount()) at_end (1
//                when they are equal) rss_kb since_start_ms
//   repaint, down, pagedown   <mode>_us_median of 50 timed steps (key click, then a synchronous
//                repaint of the grid's viewport), us_min, us_max, current_row
//   repaint-default  repaint_default_us_median etc.: repaint with DBGrid1->OnDrawColumnCell removed,
//                the default drawing only
//   jumps        ten lines "jump=i how=... jump_ms rec_no rss_kb", alternately Ctrl+End / Ctrl+Home
//                key events and SetRecNo to spread positions, each followed by a paint; then
//                jumps_rss_kb_last, rss_min_kb, rss_max_kb, rss_spread_kb (max - min over the ten)
//   jump-random  ten scroll-bar jumps to random far records (each at least a tenth of the table away
//                from the last; the same ones in every run): the slider is moved as a drag moves it,
//                then a paint. Ten lines "jump=i jump_ms target rec_no rss_kb", then
//                jump_random_ms_median, ms_min, ms_max, rss_spread_kb, record_count, reached_all (1 when
//                every jump showed its target). The jumps start once the record count is known, as a
//                user's drag needs the scroll bar's whole range.
// "Since the start" is a QElapsedTimer started first thing in main, as in shoal-baseline; rss_kb is
// VmRSS at that moment. The first paint is seen by an event filter on the grid's viewport; the mode
// runs on the first turn of the program's own event loop after it. Not from inside a nested loop: the
// program may be waiting for its database there (the count it asks for after the first paint), and
// keys sent then are held until the wait is over, so a step would time only a repaint.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Forms.h"
#include "Unit1.h"

static QElapsedTimer sinceStart;

static double ms(qint64 ns) { return double(ns) / 1e6; }

static long rssKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Counts the viewport's paints that show data rows and notes when each one ended. The filter sees
// the paint event before the grid does, so it delivers the event itself (the filter chain runs again,
// this filter standing aside) and takes the time once the grid has painted.
class PaintWatch : public QObject
{
public:
    int paints = 0;
    qint64 firstPaintNs = -1;
    qint64 lastPaintNs = -1;
    std::function<void()> onFirstPaint;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || delivering_)
            return false;
        delivering_ = true;
        QCoreApplication::sendEvent(watched, event);
        delivering_ = false;
        if (Form1 && Form1->DBGrid1->DataLink()->RecordCount() > 0) {
            lastPaintNs = sinceStart.nsecsElapsed();
            if (++paints == 1) {
                firstPaintNs = lastPaintNs;
                if (onFirstPaint)
                    QTimer::singleShot(0, this, [this] { whenOuterLoop(); });
            }
        }
        return true;
    }

private:
    // onFirstPaint once the event loop running is QApplication::exec's, not one nested in it.
    void whenOuterLoop()
    {
        if (QThread::currentThread()->loopLevel() > 1)
            return QTimer::singleShot(1, this, [this] { whenOuterLoop(); });
        onFirstPaint();
    }

    bool delivering_ = false;
};

static PaintWatch *watch = nullptr;

static void waitForPaint()
{
    const int before = watch->paints;
    QElapsedTimer waited;
    waited.start();
    while (watch->paints == before) {
        QCoreApplication::processEvents();
        if (waited.elapsed() > 120000) {
            std::fprintf(stderr, "shoal-bench: no paint within 120 s\n");
            std::exit(1);
        }
    }
}

static void runMode(const QString &mode)
{
    TDBGrid *grid = Form1->DBGrid1;
    TTable *table = Form1->Table1;
    auto *widget = static_cast<QAbstractScrollArea *>(grid->Widget());
    QWidget *viewport = widget->viewport();
    // Set SHOAL_BENCH_GRAB=out.png to see what the first paint showed.
    if (const QByteArray grab = qgetenv("SHOAL_BENCH_GRAB"); !grab.isEmpty())
        Form1->Widget()->grab().save(QString::fromLocal8Bit(grab));

    QElapsedTimer timer;
    if (mode == "first-paint") {
        std::printf("first_paint_ms=%.1f rss_kb=%ld\n", ms(watch->firstPaintNs), rssKb());
    } else if (mode == "ctrl-end") {
        timer.start();
        QTest::keyClick(widget, Qt::Key_End, Qt::ControlModifier);
        viewport->update();  // a paint even when the key changed nothing
        waitForPaint();
        const double elapsed = ms(timer.nsecsElapsed());
        const int reached = table->RecNo();
        const int count = table->RecordCount();
        std::printf("ctrl_end_ms=%.1f reached_row=%d record_count=%d at_end=%d rss_kb=%ld since_start_ms=%.1f\n",
                    elapsed, reached, count, reached == count ? 1 : 0, rssKb(), ms(sinceStart.nsecsElapsed()));
    } else if (mode == "jumps") {
        const int count = table->RecordCount();
        std::vector<long> rss;
        for (int i = 1; i <= 10; ++i) {
            const char *how;
            timer.start();
            if (i % 2 == 1) {
                // Odd jumps are key events: Ctrl+End, Ctrl+Home, Ctrl+End, ...
                const bool end = i % 4 == 1;
                how = end ? "ctrl-end" : "ctrl-home";
                QTest::keyClick(widget, end ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
            } else {
                // Even jumps go to spread positions: 1/10, 3/10, 5/10, 7/10, 9/10 of the table.
                how = "set-rec-no";
                table->SetRecNo(std::max(1, int(qint64(count) * (i - 1) / 10)));
            }
            viewport->update();
            waitForPaint();
            const double elapsed = ms(timer.nsecsElapsed());
            rss.push_back(rssKb());
            std::printf("jump=%d how=%s jump_ms=%.1f rec_no=%d rss_kb=%ld\n", i, how, elapsed, table->RecNo(),
                        rss.back());
        }
        const long lo = *std::min_element(rss.begin(), rss.end());
        const long hi = *std::max_element(rss.begin(), rss.end());
        std::printf("jumps_rss_kb_last=%ld rss_min_kb=%ld rss_max_kb=%ld rss_spread_kb=%ld record_count=%d\n",
                    rss.back(), lo, hi, hi - lo, count);
    } else if (mode == "jump-random") {
        QElapsedTimer waited;
        waited.start();
        while (!table->RecordCountKnown() || !watch->paints) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (waited.elapsed() > 120000) {
                std::fprintf(stderr, "shoal-bench: the record count did not come within 120 s\n");
                std::exit(1);
            }
        }
        QCoreApplication::processEvents();  // the scroll bar takes the count
        const int count = table->RecordCount();
        QScrollBar *bar = widget->verticalScrollBar();
        if (bar->maximum() != count - 1) {
            std::fprintf(stderr, "shoal-bench: the scroll bar ends at %d, not at %d\n", bar->maximum() + 1, count);
            std::exit(1);
        }
        std::mt19937 random(20240607);
        std::uniform_int_distribution<int> pick(1, count);
        std::vector<double> times;
        std::vector<long> rss;
        bool reachedAll = true;
        for (int i = 1; i <= 10; ++i) {
            int target;
            do target = pick(random);
            while (std::abs(target - table->RecNo()) < count / 10);
            timer.start();
            bar->setSliderPosition(target - 1);  // what a drag does: SliderMove, then the value
            viewport->update();
            waitForPaint();
            times.push_back(ms(timer.nsecsElapsed()));
            rss.push_back(rssKb());
            reachedAll = reachedAll && table->RecNo() == target;
            std::printf("jump=%d jump_ms=%.1f target=%d rec_no=%d rss_kb=%ld\n", i, times.back(), target,
                        table->RecNo(), rss.back());
        }
        std::printf("jump_random_ms_median=%.1f ms_min=%.1f ms_max=%.1f rss_spread_kb=%ld record_count=%d "
                    "reached_all=%d\n",
                    median(times), *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()),
                    *std::max_element(rss.begin(), rss.end()) - *std::min_element(rss.begin(), rss.end()), count,
                    reachedAll ? 1 : 0);
    } else {
        if (mode == "repaint-default")
            grid->OnDrawColumnCell = nullptr;
        const int runs = 50;
        const Qt::Key key = mode == "down" ? Qt::Key_Down : Qt::Key_PageDown;
        std::vector<double> us;
        for (int i = 0; i < runs; ++i) {
            timer.start();
            if (mode == "down" || mode == "pagedown")
                QTest::keyClick(widget, key);
            viewport->repaint();
            us.push_back(double(timer.nsecsElapsed()) / 1e3);
        }
        std::printf("%s_us_median=%.1f us_min=%.1f us_max=%.1f current_row=%d\n",
                    qPrintable(QString(mode).replace('-', '_')), median(us),
                    *std::min_element(us.begin(), us.end()), *std::max_element(us.begin(), us.end()),
                    table->RecNo());
    }
    std::fflush(stdout);
    Application->Terminate();
}

// A view's first paint after change makes it, and its record count (which comes once its keys are
// in order). Prints <what>_paint_ms (the change to the end of the paint), <what>_count_ms (the
// change to the count), <what>_rss_kb and <what>_record_count.
static void timeView(const char *what, const std::function<void()> &change)
{
    TTable *table = Form1->Table1;
    QElapsedTimer timer;
    timer.start();
    change();
    static_cast<QAbstractScrollArea *>(Form1->DBGrid1->Widget())->viewport()->update();
    waitForPaint();
    const double painted = ms(timer.nsecsElapsed());
    while (!table->RecordCountKnown()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (timer.elapsed() > 300000) {
            std::fprintf(stderr, "shoal-bench: the %s view's count did not come within 300 s\n", what);
            std::exit(1);
        }
    }
    QCoreApplication::processEvents();
    std::printf("%s_paint_ms=%.1f %s_count_ms=%.1f %s_rss_kb=%ld %s_record_count=%d\n", what, painted, what,
                ms(timer.nsecsElapsed()), what, rssKb(), what, table->RecordCount());
}

// Shows only the records whose Common_Name contains text, as the find bar's "Show only matching
// records" does.
static void filterFirst(const QString &text)
{
    TField *name = Form1->Table1->FieldByName(QStringLiteral("Common_Name"));
    timeView("filtered", [&] { Form1->DBGrid1->ShowOnlyContaining(text, {name}); });
}

// The view sorted as the title's click sorts it, from the current record in key order: "sorted".
static void sortFirst(const QString &sortBy)
{
    TDBGrid *grid = Form1->DBGrid1;
    // The column's name may hold spaces ("Length (cm)"); a last word "desc" sorts descending.
    QString name = sortBy.trimmed();
    const bool descending = name.endsWith(QLatin1String(" desc"), Qt::CaseInsensitive);
    if (descending) name.chop(5);
    int column = -1;
    for (int i = 0; i < grid->ColumnCount(); ++i)
        if (grid->Columns(i)->Field()->FieldName.compare(name.trimmed(), Qt::CaseInsensitive) == 0) column = i;
    if (column < 0) {
        std::fprintf(stderr, "shoal-bench: no column %s to sort by\n", qPrintable(name));
        std::_Exit(1);
    }
    timeView("sorted", [&] { grid->SortBy(column, descending ? smDescending : smAscending); });
}

int main(int argc, char *argv[])
{
    sinceStart.start();
    const char *const modes[] = {"first-paint", "ctrl-end", "repaint", "down", "pagedown",
                                 "jumps", "jump-random", "repaint-default"};
    if (argc != 3 || std::none_of(std::begin(modes), std::end(modes), [&](const char *m) {
            return std::strcmp(argv[2], m) == 0;
        })) {
        std::fprintf(stderr, "usage: shoal-bench FILE|ALIASES.ini "
                             "first-paint|ctrl-end|repaint|down|pagedown|jumps|jump-random|repaint-default\n");
        return 2;
    }
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString mode = QString::fromLatin1(argv[2]);
    if (!QFileInfo(file).isFile()) {
        std::fprintf(stderr, "shoal-bench: no such file %s\n", argv[1]);
        return 1;
    }

    // The alias DBDEMOS names FILE, in an aliases file that lives as long as the program; or FILE is
    // the aliases file.
    QTemporaryDir dir;
    if (file.endsWith(QLatin1String(".ini"))) {
        qputenv("SHOAL_ALIASES", file.toLocal8Bit());
    } else {
        QFile ini(dir.filePath("aliases.ini"));
        if (!dir.isValid() || !ini.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "shoal-bench: cannot write an aliases file\n");
            return 1;
        }
        ini.write("[DBDEMOS]\ndriver=sqlite\ndatabase=" + file.toUtf8() + "\n");
        ini.close();
        qputenv("SHOAL_ALIASES", ini.fileName().toLocal8Bit());
    }

    bool measured = false;
    // SHOAL_BENCH_SORT="Category" (or "Length (cm) desc"): the mode runs in that sorted view;
    // SHOAL_BENCH_FILTER="Grouper": in the records whose Common_Name contains it (after the sort).
    const QString sortBy = QString::fromLocal8Bit(qgetenv("SHOAL_BENCH_SORT"));
    const QString filterBy = QString::fromLocal8Bit(qgetenv("SHOAL_BENCH_FILTER"));
    int programOnly = 1;  // the file and the mode are this harness's, not the program's arguments
    const int code = TApplication::Execute(programOnly, argv, [&] {
        Application->Initialize();
        Application->CreateForm(Form1);
        if (Form1->Table1->IsEmpty()) {  // not RecordCount(): counting is part of what is measured
            std::fprintf(stderr, "shoal-bench: no rows in \"biolife.DB\" of %s\n", qPrintable(file));
            return;
        }
        watch = new PaintWatch;
        watch->onFirstPaint = [&] {
            measured = true;
            if (!sortBy.isEmpty()) sortFirst(sortBy);
            if (!filterBy.isEmpty()) filterFirst(filterBy);
            runMode(mode);
        };
        static_cast<QAbstractScrollArea *>(Form1->DBGrid1->Widget())->viewport()->installEventFilter(watch);
        // A watchdog: the first paint must come within two minutes.
        QTimer::singleShot(120000, [&] {
            if (!measured) {
                std::fprintf(stderr, "shoal-bench: no first paint within 120 s\n");
                std::exit(1);
            }
        });
        Application->Run();
        delete watch;
        watch = nullptr;
    });
    return code != 0 ? code : measured ? 0 : 1;
}
