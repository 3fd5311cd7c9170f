// One of the programs that ConflictStressTest runs side by side on one file:
//   conflict_stress_worker <seed> <posts>
// makes <posts> increments of the Counter of a random record of the table "counters" of DBDEMOS
// (SHOAL_ALIASES names the alias file), each through the field and Post. Like a grid showing the whole
// table, it holds every record in its window, moves to one as a click on its row does (no re-read), and
// looks for the other program's changes now and then; so it often posts on a value the other program
// has changed meanwhile. Such a post takes theirs and increments again on the value read back; a
// locked file is tried again. Prints "posts=<n> conflicts=<n> saved_unread=<n> misreported=<n> busy=<n>"
// and ends with 0, or names the error on stderr and ends with 1.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>
#include <sqlite3.h>

#include "DataSource.h"
#include "Exception.h"
#include "Fields.h"
#include "Table.h"

namespace {
constexpr int kWindow = 64;          // more than the table's records: all of them are in the window
constexpr int kLookEveryPosts = 25;  // as an idle grid does between clicks
// A pause before each post, up to this long, as a person takes: without it one program would take
// the write lock again right after its commit and the other would wait until the first is done.
constexpr int kThinkMs = 10;

bool locked(const Exception &e)
{
    const auto *engine = dynamic_cast<const EDBEngineError *>(&e);
    const int primary = engine ? engine->ErrorCode() & 0xff : 0;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int busy = 0;  // steps that met the other program's lock and were tried again

// Runs step until it does not fail on a locked file.
template <typename Step> auto untilUnlocked(Step step)
{
    for (;;) {
        try {
            return step();
        } catch (const Exception &e) {
            if (!locked(e)) throw;
            ++busy;
        }
    }
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: conflict_stress_worker <seed> <posts>\n");
        return 2;
    }
    QRandomGenerator random(QByteArray(argv[1]).toUInt());
    const int wanted = QByteArray(argv[2]).toInt();
    int posts = 0, conflicts = 0, savedUnread = 0, misreported = 0;
    bool conflicted = false;
    const auto report = [&] {
        std::printf("posts=%d conflicts=%d saved_unread=%d misreported=%d busy=%d\n", posts, conflicts, savedUnread,
                    misreported, busy);
    };

    TComponent owner(nullptr);
    auto *table = new TTable(&owner);
    table->DatabaseName = QStringLiteral("DBDEMOS");
    table->TableName = QStringLiteral("counters");
    table->OnConflict = [&](TDataSet *, const TRecordConflict &) {
        conflicted = true;
        ++conflicts;
        return caTakeTheirs;
    };
    auto *source = new TDataSource(&owner);
    source->SetDataSet(table);
    TDataLink link;
    link.SetBufferCount(kWindow);
    link.SetDataSource(source);
    try {
        untilUnlocked([&] { table->Open(); });
        TField *counter = table->FieldByName(QStringLiteral("Counter"));
        while (posts < wanted) {
            if (posts % kLookEveryPosts == 0) untilUnlocked([&] { table->CheckOutsideChanges(); });
            untilUnlocked([&] { table->MoveToBuffer(random.bounded(table->RecordsInWindow())); });
            QThread::msleep(random.bounded(kThinkMs));
            // Until this increment is in the file: after a conflict on the value read back, after a
            // locked file on whatever is there by then. The current record stays the same meanwhile.
            for (;;) {
                conflicted = false;
                try {
                    table->Edit();
                    counter->SetAsInteger(counter->AsInteger() + 1);
                    table->Post();
                    if (conflicted) continue;  // theirs was taken: nothing of ours was written
                } catch (const Exception &e) {
                    if (locked(e)) {
                        ++busy;
                        untilUnlocked([&] { table->Cancel(); });
                        continue;
                    }
                    if (!e.Message().contains(QStringLiteral("The record was saved"))) throw;
                    if (conflicted) {
                        // Theirs was taken, so nothing was saved whatever the message says.
                        ++misreported;
                        continue;
                    }
                    ++savedUnread;  // committed; only the view was not read back
                }
                ++posts;
                break;
            }
        }
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s: %s\n", e.ClassName(), qPrintable(e.Message()));
        report();
        return 1;
    }
    report();
    return 0;
}
