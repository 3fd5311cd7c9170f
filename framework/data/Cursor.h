#pragma once
// What a dataset asks of the engine: pages of rows in the cursor's order, and single-row writes.
// The engine implements it (table and query cursors); the dataset keeps the record window over it.
// No call leaves a statement open: between calls the database holds no lock for this cursor.
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "Exception.h"
#include "FieldDefs.h"

// A row's place in the cursor's order: the value of the view's order column, when it has one, then the
// values of the table's key (primary key or rowid).
using TRecordKey = QVariantList;

// Which rows a cursor shows, and in what order. The order is one column's values, empty (null) ones
// first ascending and last descending, ties by the key (descending: the exact reverse of ascending);
// without a column, the key's order. The filter keeps the rows for which every condition holds.
struct TCursorView
{
    int orderColumn = -1;  // a field definition number; -1: key order
    bool descending = false;
    struct Equal
    {
        int column;      // a field definition number
        QVariant value;  // compared exactly; null: the column is empty
        bool operator==(const Equal &) const = default;
    };
    std::vector<Equal> equal;
    // Rows whose text in one of containsColumns holds containsText, ignoring case, as Find matches.
    QString containsText;
    std::vector<int> containsColumns;

    bool Ordered() const { return orderColumn >= 0; }
    bool Filtered() const { return !equal.empty() || !containsText.isEmpty(); }
    bool operator==(const TCursorView &) const = default;
};

struct TCursorRow
{
    TRecordKey key;
    std::vector<QVariant> values;  // one per field definition, in definition order
};
using TCursorRows = std::vector<TCursorRow>;

// Raised by a write that found its row no longer holding the values the edit started from: another
// program changed or deleted it meanwhile. Nothing was written.
class ERecordConflict : public EDatabaseError
{
public:
    ERecordConflict(QString message, std::optional<TCursorRow> current)
        : EDatabaseError(std::move(message)), current_(std::move(current))
    {
    }
    const char *ClassName() const override { return "ERecordConflict"; }
    // The row as it stands now under the same key; empty when it was deleted.
    const std::optional<TCursorRow> &Current() const { return current_; }

private:
    std::optional<TCursorRow> current_;
};

// Raised, in place of a read, by a cursor asked to look first (CheckBeforeNextRead) that found the rows
// changed by another program since its last look. Nothing was read.
class EChangedMeanwhile : public EDatabaseError
{
public:
    EChangedMeanwhile() : EDatabaseError(QStringLiteral("The rows were changed by another program")) {}
    const char *ClassName() const override { return "EChangedMeanwhile"; }
};

class TCursor
{
public:
    virtual ~TCursor() = default;

    virtual const TFieldDefs &FieldDefs() const = 0;
    virtual bool CanModify() const = 0;
    // Why the rows cannot be changed, for the user ("the database file ... is read-only").
    virtual QString ReadOnlyReason() const = 0;
    // Where the rows come from, for messages ("table biolife.DB of /home/me/fish.sqlite"); may be empty.
    virtual QString Source() const { return QString(); }
    // Whether another program has changed the rows since the last call (the first call compares with
    // the opening). Cheap enough to ask before every fetch. wait false: fails at once, rather than
    // after the read wait, while another program holds a lock (for an idle look).
    virtual bool Changed(bool wait = true) = 0;
    // The next call looks first, as Changed does, and raises EChangedMeanwhile instead of doing its
    // work when the rows changed; a cursor that can do both in one trip to the database does. false
    // takes the request back when no call came.
    virtual void CheckBeforeNextRead(bool check = true)
    {
        if (check && Changed()) throw EChangedMeanwhile();
    }

    // The rows shown and their order; key order and no filter at first. Setting another view makes
    // every key handed out before meaningless (a key holds the order's value); the dataset reads its
    // window again. keep: a key of the old view, whose row's key in the new one is returned (empty
    // when the row is gone or the new filter leaves it out). Raises, keeping the view, when this
    // cursor cannot show it.
    virtual const TCursorView &View() const
    {
        static const TCursorView keyOrder;
        return keyOrder;
    }
    virtual std::optional<TRecordKey> SetView(const TCursorView &view, const TRecordKey *keep = nullptr)
    {
        if (view != TCursorView()) throw EDatabaseError(QStringLiteral("These records cannot be sorted or filtered"));
        if (keep) return *keep;
        return std::nullopt;
    }

    // Pages, each at most count rows, always in cursor order (a page read backwards is turned round
    // by the cursor).
    virtual TCursorRows First(int count) = 0;
    virtual TCursorRows Last(int count, qint64 skip = 0) = 0;              // the last rows, skip from the end
    virtual TCursorRows After(const TRecordKey &key, int count, qint64 skip) = 0;   // key excluded
    virtual TCursorRows Before(const TRecordKey &key, int count, qint64 skip) = 0;  // the rows just before key
    virtual TCursorRows From(const TRecordKey &key, int count) = 0;         // key included
    virtual TCursorRows At(qint64 offset, int count) = 0;                  // offset 0 is the first row

    // The rows, counted now when they are not known already (waits for a count under way).
    virtual qint64 RecordCount() = 0;
    // The rows when they are known without counting; otherwise -1, after starting a count in the
    // background when none is under way. CountReady is called (on the thread that opened the cursor)
    // when that count has come in; then this gives it.
    virtual qint64 CountInBackground() { return RecordCount(); }
    // Whether a count in the background first needs something slow to start (a server session of its
    // own), so that it is best begun as the cursor opens.
    virtual bool CountStartsSlowly() const { return false; }
    std::function<void()> CountReady;
    // Rows before key in cursor order: the record number of key's row less one.
    virtual qint64 CountBefore(const TRecordKey &key) = 0;

    // The key of the first row after key after (before it when not forward) in cursor order whose
    // text in one of columns (field definition numbers) contains text, ignoring case; from the first
    // (last) row when after is null, and no further than until (that row included) when given. Found by
    // the database, never by reading the rows. Pictures and other blobs never match, nor does an empty
    // text. Empty when no row matches.
    virtual std::optional<TRecordKey> Find(const TRecordKey * /*after*/, bool /*forward*/,
                                           const std::vector<int> & /*columns*/, const QString & /*text*/,
                                           const TRecordKey * /*until*/ = nullptr)
    {
        return std::nullopt;
    }

    // Writes. modified marks the values to write; the others are left to the database. Each changes
    // exactly one row in one transaction, or raises and changes none; Insert and Update return the row
    // as stored. Optimistic: Update writes only while the row still holds original in every column it
    // writes, Delete only while it holds original in every column (compared exactly, nulls equal);
    // otherwise they raise ERecordConflict with the row as it is now.
    virtual TCursorRow Insert(const std::vector<QVariant> &values, const std::vector<bool> &modified) = 0;
    virtual TCursorRow Update(const TRecordKey &key, const std::vector<QVariant> &original,
                              const std::vector<QVariant> &values, const std::vector<bool> &modified) = 0;
    virtual void Delete(const TRecordKey &key, const std::vector<QVariant> &original) = 0;
};
