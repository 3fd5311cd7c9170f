#pragma once
// TDataSet: a cursor over a window of buffered records, with states, editing, conflicts and the
// events that tell the data links. The window itself is a TRecordWindow (RecordWindow.h).
//
// States:
//   dsInactive  closed: no cursor, no records, every field reads null.
//   dsBrowse    open; the window holds up to BufferCount() consecutive records of the cursor's order
//               (fewer only when the table has fewer); one of them is the current record.
//   dsEdit      the current record is being changed; its original values are kept for Cancel.
//   dsInsert    a new record, not yet in the table, stands in the window at the current position,
//               with record number -1.
//
// Transitions, each made by setState (which asserts it in builds with assertions and sends
// deUpdateState; opening and closing are told by deActiveChange instead):
//   dsInactive -> dsBrowse   SetActive(true) (Open, Loaded), once the cursor is open
//   dsBrowse -> dsEdit       Edit
//   dsBrowse -> dsInsert     Insert, Append (Edit on an empty dataset inserts)
//   dsEdit, dsInsert -> dsBrowse
//                            Post (putCommitted, once the row is in the window; an unchanged edit
//                            at once), Cancel, Delete (keeping theirs too); navigation, Insert,
//                            Append and the window's close reach them through CheckBrowseMode
//   any -> dsInactive        SetActive(false) (Close), a failed opening, the destructor (closeCursor)
//
// The record window: buffers [0, RecordsInWindow()) hold consecutive records, each with its values, its
// key and its record number (1 for the first record of the cursor's order). CurrentRecord() is the
// cursor; ActiveRecord() is the buffer that field reads use, equal to the current record except while
// a data link reads other rows (a grid painting). Moving within the window fetches nothing; moving out
// of it fetches only the records that come in, by key. Every data link shares this one window.
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Component.h"
#include "Cursor.h"
#include "FieldDefs.h"
#include "RecordWindow.h"

class TField;
class TDataSource;
class TDataSet;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
using enum TDataSetState;

enum class TDataEvent {
    deFieldChange,      // info: the field whose value changed
    deRecordChange,     // the current record's values changed
    deDataSetChange,    // the whole window changed
    deDataSetScroll,    // info: how far the window moved (records dropped from the top, negative up)
    deLayoutChange,     // fields were added, removed or changed in display
    deUpdateRecord,     // links must write pending edits into the fields now
    deUpdateState,      // the state changed
    deCheckBrowseMode,  // the dataset is about to leave an edit state
    deActiveChange,     // opened or closed
    deRecordCountChange,  // the record count came in from a count in the background
};
using enum TDataEvent;

// A post or delete that found its record changed or deleted by another program since the edit began.
struct TFieldConflict
{
    QString field;                   // its display label
    QString original, theirs, mine;  // the value the edit started from, the one stored now, the one typed
};
struct TRecordConflict
{
    bool deleted = false;   // the record is gone (else another program changed it)
    bool deleting = false;  // raised by Delete (else by Post)
    std::vector<TFieldConflict> fields;  // the compared fields whose stored value differs now
};
// What the user chose. For a changed record: write mine over theirs, take theirs (my edit is
// dropped), or go on editing. For a deleted one: insert it again as typed, drop it, or go on editing.
// For a delete: delete theirs, keep theirs, or go on.
enum class TConflictAction { caKeepMine, caTakeTheirs, caKeepEditing };
using enum TConflictAction;
using TConflictEvent = std::function<TConflictAction(TDataSet *DataSet, const TRecordConflict &Conflict)>;

class TDataSet : public TComponent
{
    SHOAL_CLASS(TDataSet)
public:
    explicit TDataSet(TComponent *Owner);
    ~TDataSet() override;

    // Opening and closing.
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }

    // Navigation; each first leaves an edit state (posting changes, dropping an unchanged insert).
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);  // returns how far it moved
    bool Bof() const { return window_.Bof(); }
    bool Eof() const { return window_.Eof(); }
    bool IsEmpty() const { return window_.Empty(); }

    // Record number of the active record (1 for the first; -1 while inserted or without records).
    int RecNo() const;
    // Moves to the record in window buffer index (as a click on a grid row), leaving an edit state
    // first; the record is found again by its key when that changes the window.
    void MoveToBuffer(int index);
    void SetRecNo(int recNo);
    // Moves to the next record (previous when not forward) whose text in one of fields contains text,
    // ignoring case, found by the database in key order: from the current record on (itself included
    // with includeCurrent), going round once past the end (the start) back to it. Leaves an edit
    // state first. False, with nothing moved, when no record matches; pictures never do.
    bool FindRecord(const QString &text, const std::vector<TField *> &fields, bool forward, bool includeCurrent);
    // The records shown and their order (Cursor.h): key order and all records at first. Leaves an
    // edit state first; the current record stays current where the new view keeps it and the old
    // view was known to hold at most KeepPlaceUpTo records, else the first record is. Raises,
    // changing nothing, when the view cannot be shown.
    const TCursorView &View() const;
    void SetView(const TCursorView &view);
    // Finding one record's place in an order that no index serves reads the table three times (the
    // rows before it, those from it, its record number): 0.4 s at 1,000,000 records, 4 s at ten
    // million, before anything shows; with an index, its record number still counts the rows before
    // it (50 ms at a million on SQLite, 150 ms on a server). A larger view opens at its first
    // record: one read that stops at the first page, the record numbers known at once.
    static constexpr qint64 KeepPlaceUpTo = 100'000;
    // Counted on first use (waiting for a count under way), kept until another program's insert or
    // delete; ours move it by one.
    int RecordCount();
    bool RecordCountKnown() const { return window_.KnownRecordCount() >= 0; }
    // The count without waiting: true when it is known; else a count starts in the background (on a
    // connection of its own) and deRecordCountChange tells the links when it has come in.
    bool RequestRecordCount();

    // Editing.
    bool CanModify() const;
    // Raises, saying why, when the records cannot be changed (a read-only file).
    void CheckCanModify() const;
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // Leaves an edit state: posts when something was changed, cancels otherwise.
    void CheckBrowseMode();
    // Asked when a post or delete meets another program's change; without it (and without a default)
    // the conflict is raised as an error. Choosing to go on editing raises EAbort.
    TConflictEvent OnConflict;
    // The handler of every dataset without its own (the grid's message box).
    static void SetDefaultConflictHandler(TConflictEvent handler);

    // Picks up other programs' inserts, deletes and changes: when the table changed since the last
    // look, the count is dropped and the window rebuilt by key around the current record (a deleted
    // current record gives its place to its neighbour). An open edit is kept; the refresh waits for
    // its end. Also done before every fetch. Raises at once, without waiting, while another program
    // holds a lock.
    void CheckOutsideChanges();
    // Asks the data links to write their pending edits into the fields.
    void UpdateRecord();
    bool Modified() const;

    // Fields, in field order.
    TFieldDefs FieldDefs;
    int FieldCount() const { return int(fields_.size()); }
    TField *Fields(int index) const { return fields_.at(index); }
    TField *FindField(const QString &name) const;
    TField *FieldByName(const QString &name) const;  // raises naming a missing field

    // The record window.
    int BufferCount() const { return window_.Capacity(); }
    int RecordsInWindow() const { return window_.Size(); }
    int CurrentRecord() const { return window_.Current(); }
    int ActiveRecord() const { return window_.Active(); }
    void SetActiveRecord(int index) { window_.SetActive(index); }
    // Checks the window's invariants (TRecordWindow::Check) and how they meet the state; returns a
    // description of the first broken one, or empty.
    QString CheckWindow() const;

    // Used by fields: the value of field definition fieldNo in the active record, and writing it.
    const QVariant &FieldValue(int fieldNo) const;
    void SetFieldValue(TField *field, const QVariant &value);

    // Used by data sources and links.
    void AddDataSource(TDataSource *source);
    void RemoveDataSource(TDataSource *source);
    void UpdateBufferCount();
    void DataEvent(TDataEvent event, const void *info = nullptr);

    // Used by fields while they are created and destroyed.
    void AddField(TField *field);
    void RemoveField(TField *field);

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;
    void Loaded() override;
    // What the user typed is posted before the window closes; a post that fails keeps it open.
    void CheckBeforeClose() override { CheckBrowseMode(); }

protected:
    // Opens the engine's cursor; raises with a clear message when it cannot.
    virtual std::unique_ptr<TCursor> OpenCursor() = 0;
    // Raises EDatabaseError naming the dataset, e.g. "Table1: Field 'X' not found".
    [[noreturn]] void DatabaseError(const QString &message) const;

private:
    void openCursor();
    void countArrived();
    void bindFields();
    void closeCursor();
    void checkActive() const;
    // The one place the state changes: see the transitions above.
    void setState(TDataSetState state);
    // Tells the links what a move did to the window.
    void tell(const TWindowMove &move);
    // Whether the window may be out of date: another program changed the table, or a re-read failed.
    bool windowStale(bool wait = true);
    void checkBeforeFetch();
    // Runs step, which reads past the window, in browse mode. When another program changed the table,
    // rebuild runs first, then step (again). The cursor looks for a change in the same trip to the
    // database as step's first read.
    void fetching(const std::function<void()> &step, const std::function<void()> &rebuild);
    void refreshWindow();
    // Takes the record that left the view out of the window, the one after it in its place, before a
    // move off it; true when it did (the window changed).
    bool dropLeftRecord();
    // Runs read, a re-read of the window after the file was changed. When it fails, the window stays
    // valid as it is and is rebuilt at the next chance; the error says what had been done.
    void reread(const std::function<void()> &read, const QString &done);
    // After a post's write: puts the row it left (the committed one, or theirs; none when theirs is
    // deleted) into the window, leaves the edit state and re-reads the window round the row.
    void putCommitted(std::optional<TCursorRow> &&row, bool added, const QString &done);
    TConflictAction askConflict(const ERecordConflict &conflict, const std::vector<QVariant> &seen, bool deleting);

    std::unique_ptr<TCursor> cursor_;
    TRecordWindow window_;             // over cursor_ while open
    TDataSetState state_ = dsInactive;
    std::vector<TField *> fields_;
    std::vector<TDataSource *> dataSources_;
    bool storedActive_ = false;
    bool opening_ = false;
    std::vector<QVariant> original_;   // the current record's values before Edit
    std::vector<bool> modified_;       // per field definition: written since Edit or Insert
    bool stale_ = false;               // another program changed the table: rebuild the window
    // The current record, which its post took out of the filtered view: shown until the user moves off.
    std::optional<TRecordKey> leftView_;
};
