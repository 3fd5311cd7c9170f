#pragma once
// TRecordWindow: up to Capacity() consecutive records of a cursor's order, held in buffers, and the
// current one among them. It fetches through TCursor only, and knows nothing of a dataset's states,
// fields or links: each change says what it did (TWindowMove, TCommitPlace) and the dataset tells
// its links.
//
// Invariants (Check): buffers [0, Size()) hold consecutive records, each with its values (one per
// field definition of the cursor), its key and its record number (1 for the first record of the
// cursor's order); at most Capacity() of them; Current() inside the window when it holds any. A new
// record not yet written (inserted) is the current one, with record number -1; the records around it
// keep their numbers. Builds with assertions (Assert.h) check them after every change.
//
// Active() is the buffer that reads use: the current one, except while a link reads other rows (a
// grid painting). Every change sets it back to the current one.
#include <QVariant>
#include <vector>

#include "Cursor.h"

struct TRecordBuffer
{
    TRecordKey key;
    std::vector<QVariant> values;
    int recNo = -1;
    bool inserted = false;
};

// What a move did to the window.
struct TWindowMove
{
    enum What { Nothing, Scrolled, Refilled } what = Nothing;
    // Scrolled: records dropped from the top (negative: from the bottom, as many came in above); 0
    // for a move within the window.
    int scrolled = 0;
    // How far the current record moved, in record numbers.
    int moved = 0;
};

// Where a committed row was put, for PlaceCommitted: whether its place in the cursor's order may
// differ from its buffer's, and the record that keeps its row on screen meanwhile (-1: none).
struct TCommitPlace
{
    bool moved = false;
    int anchorIndex = -1;
    int anchorRecNo = 0;
};

class TRecordWindow
{
public:
    // Over cursor (not owned), empty; Close() lets go of it. The capacity stays across openings.
    void Open(TCursor *cursor);
    void Close();
    bool IsOpen() const { return cursor_ != nullptr; }

    int Capacity() const { return capacity_; }
    // A larger capacity fetches the records that then fit (after the last, else before the first);
    // a smaller one drops records from the end away from the current one.
    void SetCapacity(int capacity);

    int Size() const { return int(buffers_.size()); }
    bool Empty() const { return buffers_.empty(); }
    const TRecordBuffer &operator[](int index) const { return buffers_.at(index); }
    int Current() const { return current_; }
    int Active() const { return active_; }
    void SetActive(int index) { active_ = index; }
    // Record number of the active buffer; -1 when it is inserted or there is none.
    int RecNo() const;
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    // Buffer index of the (not inserted) record with key; -1 when it is not in the window.
    int IndexOf(const TRecordKey &key) const;

    // The rows of the cursor when known (a fill that found fewer than Capacity() counted them), else
    // -1. RecordCount() counts them when unknown, waiting for a count under way.
    qint64 KnownRecordCount() const { return count_; }
    qint64 RecordCount();
    void SetRecordCount(qint64 count) { count_ = count; }
    void ForgetRecordCount() { count_ = -1; }

    // Filling: from the first record (current the first), from the last (current the last).
    void FillFromFirst();
    void FillFromLast();
    // Rebuilds the window around the row with key (record number recNo, else counted), keeping it at
    // index preferred when the rows around it allow; false, with the window as it was, when that row
    // no longer exists.
    bool Resync(const TRecordKey &key, int recNo, int preferred);
    bool Resync(const TRecordKey &key, int preferred);
    // Rebuilds by key around the current record after another program's changes: a current record
    // that is gone gives its place to the next one, else the window ends at the last.
    void Refresh();

    // Moves: within the window (no fetch), by a distance (fetching only the records that come in),
    // to a record number (a jump: a window of its own unless the record is in this one).
    void MoveTo(int index);
    TWindowMove MoveBy(int distance);
    TWindowMove MoveToRecNo(int recNo);

    // A new record, not yet written: at the current row (the rows below move down, the last may
    // drop out), or after the last record (the window moves to the end first).
    void InsertBlank();
    void AppendBlank();
    // Takes the new record out again; returns its index, for ResyncAfterRemoval.
    int DropInserted();
    // Takes out the current record, deleted: the records after it move up a number, the count goes
    // down by one. Returns its index, for ResyncAfterRemoval.
    int RemoveCurrent();
    // Fills the window up again after a removal at index: the record after it takes its place.
    void ResyncAfterRemoval(int index);
    void SetCurrentValues(const std::vector<QVariant> &values);
    std::vector<QVariant> &CurrentValues() { return buffers_.at(current_).values; }

    // The row a write committed, put in at the current buffer before anything is re-read: a new
    // record loses its mark and takes the number of its place, the records below it follow; added
    // moves a known count by one. Then PlaceCommitted, when moved, re-reads the window round it at its
    // place in the cursor's order.
    TCommitPlace PutCommitted(TCursorRow &&row, bool added);
    void PlaceCommitted(const TCommitPlace &place);

    // Puts the current index back inside the window, whatever a failed fetch left.
    void ClampCurrent();

    // The first broken invariant, or empty.
    QString Check() const;

private:
    TRecordBuffer blank() const;
    // Buffers of rows in cursor order, the first with record number firstRecNo.
    static std::vector<TRecordBuffer> buffersFrom(TCursorRows &&rows, int firstRecNo);
    void setWindow(std::vector<TRecordBuffer> &&buffers, int current);
    void grow();
    void shrink();
    // Asserts the invariants after a change, in builds with assertions.
    void checked() const;

    TCursor *cursor_ = nullptr;
    int width_ = 0;  // values per record: the cursor's field definitions
    std::vector<TRecordBuffer> buffers_;
    int capacity_ = 1;
    int current_ = 0;
    int active_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    qint64 count_ = -1;
};
