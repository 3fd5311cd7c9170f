// grid-benchmarks: the steps behind Shoal's speed, timed by Google Benchmark on Shoal's own window
// (TForm1, its grid DBGrid1 over Table1) at 30 and 1,000,000 species rows.
//
//   BM_OpenTable/N              Table1->Close() then Open(): the first window, the grid's columns and
//                               scroll bar (which asks for the record count), as at start-up
//   BM_FetchWindow/N            Table1->SetRecNo to a random record outside the window: a jump that
//                               fetches a whole new window
//   BM_MoveByOne/N              Table1->MoveBy(1) and MoveBy(-1) alternately, in the middle of the table
//                               (inside the window: nothing is fetched)
//   BM_ScrollByOne/N            Table1->MoveBy(1) at the bottom of the window: one record comes in
//   BM_Repaint/N                a synchronous repaint of the grid's viewport with the program's
//                               row-colouring handler (DBGrid1->OnDrawColumnCell)
//   BM_RepaintDefaultDrawing/N  the same repaint with the handler removed: the default drawing only
//
// The species files come from bench/generate-species.sh, made once into $SHOAL_BENCH_DATA (default: a
// folder bench-data next to the binary) and kept there. The window is shown on the platform named
// by QT_QPA_PLATFORM, offscreen when unset. Times are wall-clock (real time), in microseconds.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "Forms.h"
#include "Unit1.h"

#ifndef SHOAL_BENCH_SOURCE_DIR
#error "SHOAL_BENCH_SOURCE_DIR must name the bench folder of the sources"
#endif

namespace {

QString dataDir()
{
    const QString named = qEnvironmentVariable("SHOAL_BENCH_DATA");
    return named.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data") : named;
}

// The species file with rows rows, generated when missing.
QString speciesFile(int rows)
{
    const QString dir = dataDir();
    const QString file = QStringLiteral("%1/species-%2.sqlite").arg(dir).arg(rows);
    if (QFileInfo(file).isFile()) return file;
    QDir().mkpath(dir);
    std::fprintf(stderr, "grid-benchmarks: generating %s ...\n", qPrintable(file));
    const int code = QProcess::execute(QStringLiteral("bash"),
                                       {QStringLiteral(SHOAL_BENCH_SOURCE_DIR "/generate-species.sh"),
                                        QString::number(rows), file});
    if (code != 0 || !QFileInfo(file).isFile()) {
        std::fprintf(stderr, "grid-benchmarks: generate-species.sh failed for %d rows\n", rows);
        std::exit(1);
    }
    return file;
}

std::unique_ptr<QTemporaryDir> aliasDir;
int openRows = 0;
TDrawColumnCellEvent programHandler;

// Shows Form1 over the species file of rows rows, replacing a form open on another file. The engine
// keeps one connection per alias while a dataset uses it, so the old form goes first.
void useTable(int rows)
{
    if (openRows == rows) return;
    delete Form1;
    Form1 = nullptr;
    openRows = 0;
    QFile ini(aliasDir->filePath(QStringLiteral("aliases-%1.ini").arg(rows)));
    if (!ini.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "grid-benchmarks: cannot write %s\n", qPrintable(ini.fileName()));
        std::exit(1);
    }
    ini.write("[DBDEMOS]\ndriver=sqlite\ndatabase=" + QFileInfo(speciesFile(rows)).absoluteFilePath().toUtf8() + "\n");
    ini.close();
    qputenv("SHOAL_ALIASES", ini.fileName().toLocal8Bit());
    Application->CreateForm(Form1);
    programHandler = Form1->DBGrid1->OnDrawColumnCell;
    Form1->Show();
    if (!QTest::qWaitForWindowExposed(Form1->Widget())) {
        std::fprintf(stderr, "grid-benchmarks: the window was not shown\n");
        std::exit(1);
    }
    QCoreApplication::processEvents();
    if (Form1->Table1->RecordCount() != rows) {
        std::fprintf(stderr, "grid-benchmarks: %d rows instead of %d\n", Form1->Table1->RecordCount(), rows);
        std::exit(1);
    }
    openRows = rows;
}

QWidget *viewport() { return static_cast<QAbstractScrollArea *>(Form1->DBGrid1->Widget())->viewport(); }

void setCounters(benchmark::State &state)
{
    state.counters["rows"] = double(Form1->Table1->RecordCount());
    state.counters["window"] = double(Form1->Table1->RecordsInWindow());
}

void BM_OpenTable(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useTable(rows);
    TTable *table = Form1->Table1;
    for (auto _ : state) {
        table->Close();
        table->Open();
        benchmark::DoNotOptimize(table->RecNo());
    }
    setCounters(state);
    QCoreApplication::processEvents();
}

void BM_FetchWindow(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useTable(rows);
    TTable *table = Form1->Table1;
    table->First();
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> pick(1, rows);
    for (auto _ : state) {
        // A record outside the window, so that every step fetches a new one.
        const int first = table->RecNo() - table->CurrentRecord();
        const int last = first + table->RecordsInWindow() - 1;
        int target;
        do target = pick(random);
        while (target >= first && target <= last);
        table->SetRecNo(target);
        benchmark::DoNotOptimize(table->RecNo());
    }
    setCounters(state);
    QCoreApplication::processEvents();
}

void BM_MoveByOne(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useTable(rows);
    TTable *table = Form1->Table1;
    table->SetRecNo(rows / 2);
    int step = 1;
    for (auto _ : state) {
        table->MoveBy(step);
        step = -step;
        benchmark::DoNotOptimize(table->RecNo());
    }
    setCounters(state);
    QCoreApplication::processEvents();
}

void BM_ScrollByOne(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useTable(rows);
    TTable *table = Form1->Table1;
    auto toBottom = [&](int recNo) {
        table->SetRecNo(recNo);
        table->MoveBy(table->RecordsInWindow() - 1 - table->CurrentRecord());
    };
    toBottom(rows / 2);
    for (auto _ : state) {
        if (table->RecNo() >= rows) {
            state.PauseTiming();
            toBottom(1);
            state.ResumeTiming();
        }
        table->MoveBy(1);
        benchmark::DoNotOptimize(table->RecNo());
    }
    setCounters(state);
    QCoreApplication::processEvents();
}

void repaint(benchmark::State &state, bool handler)
{
    const int rows = int(state.range(0));
    useTable(rows);
    Form1->Table1->First();
    Form1->DBGrid1->OnDrawColumnCell = handler ? programHandler : nullptr;
    QCoreApplication::processEvents();
    QWidget *view = viewport();
    for (auto _ : state) view->repaint();
    Form1->DBGrid1->OnDrawColumnCell = programHandler;
    setCounters(state);
}

void BM_Repaint(benchmark::State &state) { repaint(state, true); }
void BM_RepaintDefaultDrawing(benchmark::State &state) { repaint(state, false); }

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(30)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_OpenTable)->Apply(sizes)->MinTime(0.1);
BENCHMARK(BM_FetchWindow)->Apply(sizes)->MinTime(0.1);
BENCHMARK(BM_MoveByOne)->Apply(sizes)->MinTime(0.05);
BENCHMARK(BM_ScrollByOne)->Apply(sizes)->MinTime(0.1);
BENCHMARK(BM_Repaint)->Apply(sizes)->MinTime(0.2);
BENCHMARK(BM_RepaintDefaultDrawing)->Apply(sizes)->MinTime(0.2);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    return TApplication::Execute(argc, argv, [] {
        Application->Initialize();
        aliasDir = std::make_unique<QTemporaryDir>();
        // Both files first, so that generating one never lands inside a timing.
        speciesFile(30);
        speciesFile(1000000);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        delete Form1;
        Form1 = nullptr;
        aliasDir.reset();
    });
}
