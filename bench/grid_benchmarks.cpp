// grid-benchmarks: the steps behind Shoal's speed, timed by Google Benchmark on Shoal's own window
// (TForm1, its grid DBGrid1 over Table1) at 30 and 1,000,000 species rows (or the sizes named below),
// on SQLite or on a PostgreSQL server.
//
//   BM_OpenTable/N              Table1->Close() then Open(), then events until the record count is
//                               known: the first window, the grid's columns, the paint and the count
//                               the scroll bar needs, as at start-up
//   BM_FetchWindow/N            Table1->SetRecNo to a random record outside the window: a jump that
//                               fetches a whole new window
//   BM_MoveByOne/N              Table1->MoveBy(1) and MoveBy(-1) alternately, in the middle of the table
//                               (inside the window: nothing is fetched)
//   BM_ScrollByOne/N            Table1->MoveBy(1) at the bottom of the window: one record comes in
//   BM_Repaint/N                a synchronous repaint of the grid's viewport with the program's
//                               row-colouring handler (DBGrid1->OnDrawColumnCell)
//   BM_RepaintDefaultDrawing/N  the same repaint with the handler removed: the default drawing only
//   BM_PostEdit/N               Edit(), a new Common_Name typed through the field, Post() on the sixth
//                               record from the end: the write, its commit and the re-read after it
//   BM_PostNearStart/N          the same on the sixth record
//   BM_Find/N                   Table1->FindRecord from the first record for a Common_Name that only a
//                               record near the end holds: one search by the database over the table
//   BM_FindAnyColumn/N          Table1->FindRecord in every column for a number that no record holds:
//                               the whole table searched, round from the middle, every float as text
//
// The species files come from bench/generate-species.sh, made once into $SHOAL_BENCH_DATA (default: a
// folder bench-data next to the binary) and kept there. The post benchmarks write to a copy made once
// per run beside them, so the shared files stay as generated for the other cases and programs. The
// window is shown on the platform named by QT_QPA_PLATFORM, offscreen when unset. Times are wall-clock
// (real time), in microseconds; a post's is mostly the commit's syncs to disk, its CPU time the rest.
//
// Environment:
//   SHOAL_BENCH_SIZES    the row counts N, default "30 1000000"
//   SHOAL_BENCH_ALIASES  an aliases file whose DBDEMOS holds the rows instead of a generated file,
//                        e.g. on a PostgreSQL server; "{rows}" in it stands for N, so that one run
//                        covers several sizes (aliases-postgres-{rows}.ini). Its table must hold
//                        exactly N rows. The post benchmarks then write into that table itself and
//                        put the name they changed back afterwards.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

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
std::unique_ptr<QTemporaryDir> postDir;  // the copies the post benchmarks write to
QString openAliases;                     // the aliases file of the form shown; empty without a form
TDrawColumnCellEvent programHandler;
bool failed = false;                     // a benchmark failed: the run exits 1

// $SHOAL_BENCH_ALIASES for rows rows, or empty for the generated files.
QString serverAliases(int rows)
{
    QString named = qEnvironmentVariable("SHOAL_BENCH_ALIASES");
    return named.replace(QStringLiteral("{rows}"), QString::number(rows));
}

// An aliases file of our own whose DBDEMOS names the SQLite file file.
QString aliasesFor(const QString &file)
{
    QFile ini(aliasDir->filePath(QStringLiteral("aliases-%1.ini").arg(QFileInfo(file).completeBaseName())));
    if (!ini.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "grid-benchmarks: cannot write %s\n", qPrintable(ini.fileName()));
        std::exit(1);
    }
    ini.write("[DBDEMOS]\ndriver=sqlite\ndatabase=" + QFileInfo(file).absoluteFilePath().toUtf8() + "\n");
    return ini.fileName();
}

// Shows Form1 over the DBDEMOS of the aliases file aliases, which holds rows rows, replacing a form
// open on another one. The engine keeps one connection per alias while a dataset uses it, so the old
// form goes first.
void showForm(const QString &aliases, int rows)
{
    if (openAliases == aliases) return;
    delete Form1;
    Form1 = nullptr;
    openAliases.clear();
    qputenv("SHOAL_ALIASES", aliases.toLocal8Bit());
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
    openAliases = aliases;
}

void useTable(int rows)
{
    const QString server = serverAliases(rows);
    showForm(server.isEmpty() ? aliasesFor(speciesFile(rows)) : server, rows);
}

// Form1 over this run's copy of the species file of rows rows, copied on first use; on a server, over
// its table.
void useCopy(int rows)
{
    if (!serverAliases(rows).isEmpty()) return useTable(rows);
    if (!postDir) {
        postDir = std::make_unique<QTemporaryDir>(dataDir() + QStringLiteral("/post-XXXXXX"));
        if (!postDir->isValid()) {
            std::fprintf(stderr, "grid-benchmarks: cannot make a folder in %s\n", qPrintable(dataDir()));
            std::exit(1);
        }
    }
    const QString copy = postDir->filePath(QStringLiteral("post-species-%1.sqlite").arg(rows));
    if (!QFileInfo(copy).isFile() && !QFile::copy(speciesFile(rows), copy)) {
        std::fprintf(stderr, "grid-benchmarks: cannot copy the species file to %s\n", qPrintable(copy));
        std::exit(1);
    }
    showForm(aliasesFor(copy), rows);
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
        // The grid paints, then has the rows counted: both belong to opening.
        QElapsedTimer waited;
        waited.start();
        while (!table->RecordCountKnown()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (waited.elapsed() > 120000) break;
        }
        if (!table->RecordCountKnown()) {
            std::fprintf(stderr, "grid-benchmarks: BM_OpenTable/%d: no record count 120 s after Open()\n", rows);
            state.SkipWithError("no record count within 120 s of Open()");
            failed = true;
            break;
        }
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

int postedNames = 0;  // numbers the posted names, so that every post changes the record

// Posts a new Common_Name in each iteration on the current record, placed by moveTo before the loop.
void post(benchmark::State &state, void (*moveTo)(TTable *table))
{
    const int rows = int(state.range(0));
    useCopy(rows);
    TTable *table = Form1->Table1;
    moveTo(table);
    TField *name = table->FieldByName(QStringLiteral("Common_Name"));
    const QString original = name->Text();
    for (auto _ : state) {
        table->Edit();
        name->SetText(QStringLiteral("Posted name %1").arg(++postedNames));
        table->Post();
    }
    // A server's table is shared with later runs: it keeps the rows as loaded.
    table->Edit();
    name->SetText(original);
    table->Post();
    state.counters["rows"] = double(rows);
    state.counters["window"] = double(Form1->DBGrid1->DataLink()->BufferCount());
    QCoreApplication::processEvents();
}

void BM_PostEdit(benchmark::State &state)
{
    post(state, [](TTable *table) {
        table->Last();
        table->MoveBy(-5);
    });
}

void BM_PostNearStart(benchmark::State &state)
{
    post(state, [](TTable *table) {
        table->First();
        table->MoveBy(5);
    });
}

void BM_Find(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useTable(rows);
    TTable *table = Form1->Table1;
    const std::vector<TField *> fields{table->FieldByName(QStringLiteral("Common_Name"))};
    const QString text = QStringLiteral(" %1").arg(std::max(1, rows - 5));  // names end in their row number
    for (auto _ : state) {
        state.PauseTiming();
        table->First();
        state.ResumeTiming();
        if (!table->FindRecord(text, fields, true, true)) {
            state.SkipWithError("nothing found");
            failed = true;
            break;
        }
        benchmark::DoNotOptimize(table->RecNo());
    }
    setCounters(state);
    QCoreApplication::processEvents();
}

void BM_FindAnyColumn(benchmark::State &state)
{
    const int rows = int(state.range(0));
    useTable(rows);
    TTable *table = Form1->Table1;
    std::vector<TField *> fields;
    for (int i = 0; i < table->FieldCount(); ++i) fields.push_back(table->Fields(i));
    table->SetRecNo(rows / 2);
    const QString text = QLocale().toString(999.25);  // lengths stay below 131, and keys are whole
    for (auto _ : state) {
        if (table->FindRecord(text, fields, true, false)) {
            state.SkipWithError("a record was found");
            failed = true;
            break;
        }
    }
    setCounters(state);
    QCoreApplication::processEvents();
}

// The row counts of $SHOAL_BENCH_SIZES, or 30 and 1,000,000.
std::vector<int> sizes()
{
    const QString named = qEnvironmentVariable("SHOAL_BENCH_SIZES", QStringLiteral("30 1000000"));
    std::vector<int> rows;
    for (const QString &word : named.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = word.toInt(&ok);
        if (!ok || n < 1) {
            std::fprintf(stderr, "grid-benchmarks: SHOAL_BENCH_SIZES holds %s, not a row count\n", qPrintable(word));
            std::exit(2);
        }
        rows.push_back(n);
    }
    return rows;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::vector<int> rows = sizes();
    const QString server = qEnvironmentVariable("SHOAL_BENCH_ALIASES");
    if (!server.isEmpty() && rows.size() > 1 && !server.contains(QLatin1String("{rows}"))) {
        std::fprintf(stderr, "grid-benchmarks: SHOAL_BENCH_ALIASES names one table for several sizes; "
                             "write {rows} in it for each size's\n");
        return 2;
    }
    const struct { const char *name; void (*function)(benchmark::State &); double minTime; } cases[] = {
        {"BM_OpenTable", BM_OpenTable, 0.1},
        {"BM_FetchWindow", BM_FetchWindow, 0.1},
        {"BM_MoveByOne", BM_MoveByOne, 0.05},
        {"BM_ScrollByOne", BM_ScrollByOne, 0.1},
        {"BM_Repaint", BM_Repaint, 0.2},
        {"BM_RepaintDefaultDrawing", BM_RepaintDefaultDrawing, 0.2},
        {"BM_PostEdit", BM_PostEdit, 0.2},
        {"BM_PostNearStart", BM_PostNearStart, 0.2},
        {"BM_Find", BM_Find, 0.1},
        {"BM_FindAnyColumn", BM_FindAnyColumn, 0.1},
    };
    for (const auto &c : cases) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(c.name, c.function);
        for (int n : rows) b->Arg(n);
        b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(c.minTime);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    const int code = TApplication::Execute(argc, argv, [&] {
        Application->Initialize();
        aliasDir = std::make_unique<QTemporaryDir>();
        // Every file first, so that generating one never lands inside a timing.
        if (server.isEmpty())
            for (int n : rows) speciesFile(n);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        delete Form1;
        Form1 = nullptr;
        postDir.reset();
        aliasDir.reset();
    });
    return code != 0 ? code : failed ? 1 : 0;
}
