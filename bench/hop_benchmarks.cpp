// hop-benchmarks: what one round trip through a connection's thread costs, by Google Benchmark.
// Every statement of Shoal runs on its connection's thread (TConnection::Run), so each call a
// dataset makes pays one hop on top of its SQL.
//
//   BM_DirectCall      the empty job called on the GUI thread itself: the floor
//   BM_HopWaiting      TConnection::Run of the empty job from the GUI thread, as the program calls
//                      it: handed to the thread, waited for in the window waiter's nested event loop
//                      (woken by a queued call), its result taken back
//   BM_HopBlocking     the same Run with no waiter installed: the GUI thread blocks on the job's
//                      condition variable, as any other thread's call does
//   BM_HopAfterIdle    BM_HopWaiting with both threads idle for 2 ms before each hop (not timed), as
//                      between a user's steps: the hop then includes waking threads that slept
//
// The connection is opened on an SQLite file made in a temporary folder; the empty job runs no SQL.
// Times are wall-clock (real time) per hop.
#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>

#include "Connection.h"
#include "Forms.h"
#include "WindowWait.h"

namespace {

std::unique_ptr<TConnection> connection;
int calls = 0;

void emptyJob() { benchmark::DoNotOptimize(++calls); }

void BM_DirectCall(benchmark::State &state)
{
    for (auto _ : state) emptyJob();
}

void BM_HopWaiting(benchmark::State &state)
{
    for (auto _ : state) connection->Run([] { emptyJob(); });
}

void BM_HopAfterIdle(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
        connection->Run([] { emptyJob(); });
    }
}

void BM_HopBlocking(benchmark::State &state)
{
    Waiting::Install(nullptr);
    for (auto _ : state) connection->Run([] { emptyJob(); });
    Waiting::Install(TWindowWaiter::Instance());
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const struct { const char *name; void (*function)(benchmark::State &); } cases[] = {
        {"BM_DirectCall", BM_DirectCall}, {"BM_HopWaiting", BM_HopWaiting}, {"BM_HopBlocking", BM_HopBlocking},
        {"BM_HopAfterIdle", BM_HopAfterIdle}};
    for (const auto &c : cases)
        benchmark::RegisterBenchmark(c.name, c.function)
            ->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    int code = 0;
    const int startup = TApplication::Execute(argc, argv, [&] {
        Application->Initialize();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("hop.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hop-setup"));
            db.setDatabaseName(file);
            if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t(x)"))) {
                std::fprintf(stderr, "hop-benchmarks: cannot make %s\n", qPrintable(file));
                code = 1;
                return;
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("hop-setup"));
        TAlias alias;
        alias.name = QStringLiteral("HOP");
        alias.driver = QStringLiteral("sqlite");
        alias.database = file;
        connection = std::make_unique<TConnection>(alias);
        connection->Run([] {});  // the opening, and its failure if any
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        connection.reset();
    });
    return startup ? startup : code;
}
