#pragma once
// A cursor over one table in primary-key order (rowid order for a table without a key).
// Pages are fetched by key ("WHERE key > ? ORDER BY key LIMIT n"); each statement is read to its
// end or reset before the call returns, so no read lock outlives a call. Writes are optimistic: the
// WHERE clause of an UPDATE or DELETE holds the values the edit started from ("col" IS ?, null-safe and
// exact), inside a write transaction, so another program's change is a conflict, never overwritten
// unseen. Counting and jumping far: a sparse key index (TableIndex.h), built in the background once a
// count is asked for without waiting, lets a jump, a record number and the count walk at most one
// stretch.
//
// A view (Cursor.h) orders by a column and filters by conditions in the same statements: the key is
// then the column's value and the table's key, and where the column may be empty its rows are read as
// two runs, the empty values and the others, each of which the database can read in an index's order
// (the engines put empty values at opposite ends). The key index serves key order without a filter.
// A sorted or filtered view of a table keyed by one number keeps its keys in order in memory
// (ViewKeys.h) once built: its pages are then read by key, wherever they are in the order; until then,
// and for other tables, it reads the view itself, each run with a key index of its own.
//
// Every call runs on the connection's thread (TConnection::Run), so a caller on the GUI thread keeps
// the window alive while the database works; the statements and the index belong to that thread.
// Where the engines differ, the connection's dialect says how (Dialect.h).
#include <QSqlQuery>
#include <array>
#include <utility>
#include <memory>
#include <variant>

#include "Connection.h"
#include "Cursor.h"
#include "TableIndex.h"
#include "ViewKeys.h"

class TTableCursor : public TCursor
{
public:
    // Raises EDBEngineError naming a table that does not exist.
    TTableCursor(std::shared_ptr<TConnection> connection, const QString &tableName);
    // Never waits: the statements and a build under way are let go of on the connection's thread.
    ~TTableCursor() override;

    const TFieldDefs &FieldDefs() const override { return defs_; }
    bool CanModify() const override { return !connection_->ReadOnly(); }
    QString ReadOnlyReason() const override;
    QString Source() const override;
    bool Changed(bool wait = true) override;
    void CheckBeforeNextRead(bool check = true) override { checkFirst_ = check; }
    const TCursorView &View() const override { return view_; }
    // Raises, keeping the view, for a column that is no field definition, or an order by a picture.
    std::optional<TRecordKey> SetView(const TCursorView &view, const TRecordKey *keep = nullptr) override;

    TCursorRows First(int count) override;
    TCursorRows Last(int count, qint64 skip = 0) override;
    TCursorRows After(const TRecordKey &key, int count, qint64 skip) override;
    TCursorRows Before(const TRecordKey &key, int count, qint64 skip) override;
    TCursorRows From(const TRecordKey &key, int count) override;
    TCursorRows At(qint64 offset, int count) override;
    qint64 RecordCount() override;
    qint64 CountInBackground() override;
    bool CountStartsSlowly() const override { return connection_->Dialect().CountStartsSlowly(); }
    // Whether the key index is in: jumps, record numbers and the count walk at most one stretch.
    bool Indexed();
    qint64 CountBefore(const TRecordKey &key) override;
    // One statement, "... WHERE key > ? AND (text of column LIKE ? OR ...) ORDER BY key LIMIT 1":
    // case-insensitive (SQLite's LIKE folds ASCII letters only; the server's ILIKE folds all), the
    // text bound with LIKE's wildcards escaped. The text of a number or a date is the database's
    // (whole floats without ".0" on SQLite, a float's point in the locale's form), which may differ
    // from the grid's for some floats and for dates (stored form, not the locale's).
    std::optional<TRecordKey> Find(const TRecordKey *after, bool forward, const std::vector<int> &columns,
                                   const QString &text, const TRecordKey *until = nullptr) override;

    TCursorRow Insert(const std::vector<QVariant> &values, const std::vector<bool> &modified) override;
    TCursorRow Update(const TRecordKey &key, const std::vector<QVariant> &original, const std::vector<QVariant> &values,
                      const std::vector<bool> &modified) override;
    void Delete(const TRecordKey &key, const std::vector<QVariant> &original) override;

    // The declared column type's field type: INT -> integer, VARCHAR(n)/CHAR(n) -> string of n,
    // TEXT/CLOB -> memo, BLOB -> blob, GRAPHIC -> graphic, REAL/FLOAT/DOUBLE/NUMERIC/DECIMAL -> float,
    // DATE/TIME -> date and time.
    static TFieldDef FieldDefFromDeclaredType(const QString &name, const QString &declared);

protected:
    // Called on the connection's thread before each statement is prepared, before each is run
    // (BEGIN and COMMIT included) and before each change check: the seam where tests make the Nth
    // call fail, or hold it.
    enum class Stage { Prepare, Step, Check };
    virtual void BeforeStatement(Stage) {}

private:
    enum Page { pgFirst, pgLast, pgAfter, pgBefore, pgFrom, pgAt, pgCount, pgFromSkip, pgCountBetween,
                pgSkip, pgCountAfter, pgCountAll, pgPages };
    // SQL text and its placeholders' values in order: fixed ones (a filter's), or a call's own by
    // number, so that a statement kept prepared is bound afresh at each call.
    struct Sql
    {
        QString text;
        std::vector<std::variant<QVariant, int>> params;
        Sql &operator+=(const Sql &more);
        Sql &operator+=(const QString &more);
    };
    struct Statement
    {
        QSqlQuery query;
        std::vector<std::variant<QVariant, int>> params;
    };
    // A run of the view's rows read by one ordered statement: all of them, or the rows whose order
    // column is empty or not, in that order.
    struct Segment
    {
        Sql where;                 // the run's rows, without WHERE; empty: all
        QString test;              // where's own test, without the view's filter; empty: none
        QString tuple;             // what a key is compared with: "(c, k)", or "(k)" in the empty run
        int keyFrom = 0;           // where in a row's key the values compared begin
        int keyCount = 1;          // how many values it compares
        QString asc, desc;         // ORDER BY the view's order, and its reverse
        QString after, before;     // " > ", " < ": swapped when descending
        std::array<std::unique_ptr<Statement>, pgPages> pages;
        std::unique_ptr<TTableIndex> index;  // its key index, in a sorted or filtered view
        // In the first of two runs, where the engine orders empty values as the view does
        // (TDialect::EmptiesSortFirst): the whole view as one run, for its first and last pages.
        std::unique_ptr<Segment> whole;
    };
    // Runs work on the connection's thread; everything below this runs there.
    // The change check asked for goes with it, in the same trip.
    template <typename F>
    auto run(F &&work)
    {
        if (!std::exchange(checkFirst_, false)) return connection_->Run(std::forward<F>(work));
        return connection_->Run([&] {
            if (changed(true)) throw EChangedMeanwhile();
            return work();
        });
    }
    void open();
    void useView(const TCursorView &view);  // on the connection's thread
    // What the builder is told to tell: on the GUI thread, countMayHaveCome.
    std::function<void()> tellCount();
    // The key index of a run: the table's in key order without a filter, else the run's own.
    TTableIndex *indexOf(size_t segment) const { return plain() ? index_.get() : segments_[segment].index.get(); }
    // ---- a view read by its keys in memory ----
    TViewKeysQueries viewKeysQueries() const;
    // The view's keys once built; null before, and for a view read from the table itself.
    TViewKeys *viewKeys();
    // Gives each run of a sorted or filtered view a key index of its own.
    void indexRuns();
    // The rows at place on in the view, read by their keys.
    TCursorRows rowsAt(TViewKeys &keys, qint64 place, int count);
    // Where key (a key of the view) is, or would be, in the view: the place of the first row after it.
    qint64 placeOf(TViewKeys &keys, const TRecordKey &key, bool *found = nullptr);
    // Whether the row of the table's key comes after key in the view.
    bool comesAfter(const QVariant &tableKey, const TRecordKey &key);
    // Our own write, in the keys: removed (a key of the view) leaves, added (as written) comes in.
    void placeOwnWrite(const TRecordKey *removed, const TRecordKey *added);
    // The rows of a run, from its index when it has one, else counted now.
    qint64 runCount(size_t segment);
    // Whether every run's count is known without counting; the sum in rows.
    bool countsKnown(qint64 &rows);
    // The segments of view (its filter is known valid), and the SQL that reads them.
    std::vector<Segment> segmentsFor(const TCursorView &view) const;
    Sql filterFor(const TCursorView &view) const;
    // The test that the text of one of columns holds text, as Find and the filter use it; empty
    // text when no column can hold it.
    Sql textTests(const std::vector<int> &columns, const QString &text) const;
    Sql pageSql(const Segment &segment, Page page) const;
    Statement &prepared(Segment &segment, Page page);
    QSqlQuery &prepared(std::unique_ptr<QSqlQuery> &slot, const QString &sql);
    // The segment of a key of the view, and the values of the key it compares.
    size_t segmentOf(const TRecordKey &key) const;
    QVariantList compared(size_t segment, const TRecordKey &key) const;
    // The table's own key within a key of the view.
    TRecordKey tableKey(const TRecordKey &key) const { return key.mid(orderValues_); }
    // Key order without a filter: where the key index serves.
    bool plain() const { return !view_.Ordered() && !view_.Filtered(); }
    TCursorRows read(size_t segment, Page page, const QVariantList &args, bool backwards = false);
    qint64 countOf(size_t segment, Page page, const QVariantList &args);
    TCursorRows first(int count);
    TCursorRows last(int count, qint64 skip);
    TCursorRows after(const TRecordKey &key, int count, qint64 skip);
    TCursorRows before(const TRecordKey &key, int count, qint64 skip);
    TCursorRows from(const TRecordKey &key, int count);
    // From segment on: count rows after skipping skip, in order; skip is left at what is still to
    // skip when the segments end first.
    void forwardFrom(size_t segment, TCursorRows &rows, int count, qint64 &skip);
    // Back from segment (that one included): rows put in front of rows until it holds count.
    void backwardFrom(size_t segment, TCursorRows &rows, int count, qint64 &skip);
    void reconnectIfLost();  // first in every call: a lost server connection is opened again once
    qint64 changeCounter();  // moves when another program commits a change; reads kept_ too
    bool changed(bool wait);
    QSqlQuery prepare(const QString &sql, const QString &what);
    QString readFailure() const;  // "Table biolife.DB cannot be read", which begins a read's failure
    void exec(QSqlQuery &query, const QVariantList &binds, const QString &what);
    void exec(Statement &statement, const QVariantList &args, const QString &what);
    TCursorRows readRows(QSqlQuery &query, const QVariantList &binds, bool backwards = false);  // backwards: a DESC query
    TCursorRows readRows(Statement &statement, const QVariantList &args, bool backwards = false);
    TCursorRow readRow(QSqlQuery &query);
    qint64 readCount(QSqlQuery &query, const QVariantList &binds);  // the one number a count query gives
    qint64 keptCount();  // the table's count kept by triggers (shoal_row_counts), read now, or -1
    TCursorRows at(qint64 offset, int count);
    qint64 countBefore(const TRecordKey &key);
    qint64 countView();  // the rows of a sorted or filtered view, counted now
    // Runs a one-row write inside a write transaction and returns the row it RETURNs. When it changes
    // no row, raises ERecordConflict with the row now under conflictKey (read in the same
    // transaction); on any failure rolls back, so nothing is half-written.
    TCursorRow writeOne(const QString &sql, const QVariantList &binds, const TRecordKey *conflictKey,
                        const QString &what);
    // "A record with Species No 90020 already exists." for a duplicate key, else the engine's words.
    [[noreturn]] void rethrowWriteError(const EDBEngineError &e, const std::vector<QVariant> &values) const;
    void ownWrite(const TRecordKey *removed, const TRecordKey *added);
    // The builder's word, on the GUI thread: tells the dataset when the count is known.
    void countMayHaveCome();

    std::shared_ptr<TConnection> connection_;
    TDialect &dialect_;
    QString table_;        // quoted
    QString tableName_;    // as the user named it
    TFieldDefs defs_;
    QStringList keyColumns_;  // quoted; "rowid" for a table without a primary key
    QStringList quotedColumns_;  // every column, in definition order
    QString keyList_, orderAsc_, orderDesc_, keyTuple_, keyPlaceholders_;
    QString viewKeyList_;  // a row's key in the view: the order's column, then the table's key
    QString selectList_;   // the view's key, then every column
    TCursorView view_;
    int orderValues_ = 0;  // the order's values before the table's key in a row's key: 0 or 1
    QString same_;  // " IS ?": the null-safe, exact comparison of a column with a value
    // On the connection's thread:
    std::vector<Segment> segments_;
    std::unique_ptr<QSqlQuery> changes_, byKey_;  // the change check; a row by the table's key
    std::unique_ptr<TTableIndex> index_;
    std::unique_ptr<TViewStore> store_;  // a sorted or filtered view's keys, when they can be kept
    std::unordered_map<int, std::unique_ptr<QSqlQuery>> byKeys_;  // rows by so many keys
    std::array<std::unique_ptr<Statement>, 2> probes_;            // comesAfter, by the key's run
    std::unique_ptr<QSqlQuery> inFilter_;                          // whether a row passes the filter
    bool keyFits_ = false;  // one key column of numbers: the view's keys can be kept (ViewKeys.h)
    qint64 dataVersion_ = -1;  // the change counter when the rows were last known current
    qint64 ownWrites_ = 0;     // where our writes move the counter: those since, which it will show
    bool checkFirst_ = false;  // the next call looks for other programs' changes first
    int generation_ = 0;       // the connection's generation the prepared statements belong to
    bool keptCounts_ = false;  // the database keeps row counts that we may read (shoal_row_counts)
    qint64 kept_ = -1;         // the kept count as of the last change check (-1: none, or our write since)
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed: for calls posted
};
