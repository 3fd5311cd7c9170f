// shoal-baseline: the table browser a Qt developer writes first, kept as the yardstick for Shoal's
// figures. A QSqlTableModel on "biolife.DB" of an SQLite file, shown by a QTableView in a window.
//
//   shoal-baseline FILE MODE      MODE: first-paint | ctrl-end | repaint | down | pagedown
//
// Each mode prints one line (ctrl-end two) of key=value pairs on stdout and exits 0:
//   first-paint  first_paint_ms (since the start, to the end of the first paint showing rows) rss_kb
//   ctrl-end     ctrl_end_ms / true_end_ms (that step alone, key press to paint) reached_row rss_kb,
//                plus loaded_rows (rows the model holds) and since_start_ms
//   repaint, down, pagedown   <mode>_us_median of 50 timed steps, us_min, us_max, current_row
// "Since the start" is a QElapsedTimer started first thing in main, so it leaves out what happens
// before main (exec, dynamic loading, static initialisation) and the teardown after the output;
// hyperfine measures the whole process from outside for that. rss_kb is VmRSS at that moment.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// Counts the paints of the viewport that show data rows, and when the first one ended.
class View : public QTableView
{
public:
    int paints = 0;
    qint64 firstPaintNs = -1;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QTableView::paintEvent(event);
        if (model() && model()->rowCount() > 0 && ++paints == 1)
            firstPaintNs = sinceStart.nsecsElapsed();
    }
};

static void waitForPaint(View &view)
{
    const int before = view.paints;
    QElapsedTimer waited;
    waited.start();
    while (view.paints == before) {
        QCoreApplication::processEvents();
        if (waited.elapsed() > 120000) {
            std::fprintf(stderr, "shoal-baseline: no paint within 120 s\n");
            std::exit(1);
        }
    }
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char *argv[])
{
    sinceStart.start();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList modes = {"first-paint", "ctrl-end", "repaint", "down", "pagedown"};
    if (args.size() != 3 || !modes.contains(args[2])) {
        std::fprintf(stderr, "usage: shoal-baseline FILE first-paint|ctrl-end|repaint|down|pagedown\n");
        return 2;
    }
    const QString mode = args[2];
    if (!QFile::exists(args[1])) {
        std::fprintf(stderr, "shoal-baseline: no such file %s\n", qPrintable(args[1]));
        return 1;
    }

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
    db.setDatabaseName(args[1]);
    if (!db.open()) {
        std::fprintf(stderr, "shoal-baseline: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlTableModel model(nullptr, db);
    // In brackets: Qt's SQLite driver strips double quotes, then reads "biolife" as a schema and
    // "DB" as the table; a name in [...] it passes through whole (select and submit both work).
    model.setTable("[biolife.DB]");
    if (!model.select() || model.rowCount() == 0 || model.columnCount() != 8) {
        std::fprintf(stderr, "shoal-baseline: no rows from \"biolife.DB\": %s (%d rows, %d columns)\n",
                     qPrintable(model.lastError().text()), model.rowCount(), model.columnCount());
        return 1;
    }

    View view;
    view.setModel(&model);
    view.setWindowTitle("Fish species");
    view.resize(905, 437);
    view.show();
    waitForPaint(view);
    // Set SHOAL_BASELINE_GRAB=out.png to see what the first paint showed.
    if (const QByteArray grab = qgetenv("SHOAL_BASELINE_GRAB"); !grab.isEmpty())
        view.grab().save(QString::fromLocal8Bit(grab));

    QElapsedTimer timer;
    if (mode == "first-paint") {
        std::printf("first_paint_ms=%.1f rss_kb=%ld\n", ms(view.firstPaintNs), rssKb());
    } else if (mode == "ctrl-end") {
        // Ctrl+End moves to the last row the model has fetched so far, not to the table's last row.
        timer.start();
        QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        view.viewport()->update();      // a paint even when the key changed nothing
        waitForPaint(view);
        std::printf("ctrl_end_ms=%.1f reached_row=%d rss_kb=%ld loaded_rows=%d since_start_ms=%.1f\n",
                    ms(timer.nsecsElapsed()), view.currentIndex().row() + 1, rssKb(),
                    model.rowCount(), ms(sinceStart.nsecsElapsed()));
        std::fflush(stdout);
        // What the developer must add to reach the true last row: fetch everything, then go there.
        timer.restart();
        while (model.canFetchMore())
            model.fetchMore();
        QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        view.viewport()->update();
        waitForPaint(view);
        std::printf("true_end_ms=%.1f reached_row=%d rss_kb=%ld loaded_rows=%d since_start_ms=%.1f\n",
                    ms(timer.nsecsElapsed()), view.currentIndex().row() + 1, rssKb(),
                    model.rowCount(), ms(sinceStart.nsecsElapsed()));
    } else {
        const int runs = 50;
        const Qt::Key key = mode == "down" ? Qt::Key_Down : Qt::Key_PageDown;
        std::vector<double> us;
        for (int i = 0; i < runs; ++i) {
            timer.start();
            if (mode != "repaint")
                QTest::keyClick(&view, key);
            view.viewport()->repaint();
            us.push_back(double(timer.nsecsElapsed()) / 1e3);
        }
        std::printf("%s_us_median=%.1f us_min=%.1f us_max=%.1f current_row=%d\n",
                    mode == "repaint" ? "repaint" : mode == "down" ? "down" : "pagedown",
                    median(us), *std::min_element(us.begin(), us.end()),
                    *std::max_element(us.begin(), us.end()), view.currentIndex().row() + 1);
    }
    return 0;
}
