/*
 * Keeps a window of records over a cursor, together with the edit state, and tells the linked data
 * sources about changes through DataEvent. Opening creates the cursor, binds the fields to its
 * columns and fills the window; navigation, searches and view changes first settle a pending edit
 * through CheckBrowseMode. Edits go into the window's current record until Post hands them to the
 * cursor, which raises ERecordConflict when another program got there first. Two notes outlive a
 * call: stale_ says the window may no longer match the database, and leftView_ holds the key of a
 * saved record that the filter no longer keeps.
 */
#include "DataSet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

#include "Assert.h"
#include "DataSource.h"
#include "Fields.h"
#include "LayoutReader.h"

namespace {
// FieldValue returns a reference, so its null answer needs an object that outlives the call.
const QVariant kNull;

TConflictEvent &defaultConflictHandler()
{
    static TConflictEvent handler;
    return handler;
}

// Exactly the same stored value: same type and value, or both null.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    // The types are compared first because QVariant's own comparison converts between numbers: the
    // integer 1 equals the double 1.0 there, but counts as a different stored value here.
    return a.typeId() == b.typeId() && a == b;
}

// A stored value as a person reads it, for the conflict box.
QString valueText(const QVariant &v)
{
    if (v.isNull()) return QStringLiteral("(empty)");
    if (v.typeId() == QMetaType::Double) return FormatFloatGeneral(v.toDouble(), 17, QLocale().decimalPoint().at(0));
    if (v.typeId() == QMetaType::QByteArray) return QStringLiteral("(%1 bytes)").arg(v.toByteArray().size());
    return v.toString();
}
}

TDataSet::TDataSet(TComponent *Owner) : TComponent(Owner) {}

TDataSet::~TDataSet()
{
    // The window reads through the cursor, so it is closed before the cursor goes. Each
    // SetDataSet(nullptr) below has to take its entry out of the list, by way of RemoveDataSource
    // or RemoveField, or the loops would not end.
    window_.Close();
    cursor_.reset();
    setState(dsInactive);
    while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
    while (!fields_.empty()) fields_.back()->SetDataSet(nullptr);
}

// ---- opening and closing ------------------------------------------------------------------------

void TDataSet::SetActive(bool active)
{
    // While the layout is being read the wish is just noted; Loaded() carries it out.
    if (Loading()) {
        storedActive_ = active;
        return;
    }
    // The state is still dsInactive while the cursor opens, so Active() alone would let an event
    // delivered during a database wait start a second opening. opening_ stops that.
    if (active == Active() || opening_) return;
    if (active) {
        opening_ = true;
        try {
            openCursor();
            // Leaving dsInactive sends no event from setState, so controls first hear of the
            // opening through deActiveChange, when the window is filled.
            setState(dsBrowse);
            window_.FillFromFirst();
            // For a control that shows many records (a grid, whose scroll bar needs the count) on a
            // server, the count (on a large table, with its key index) begins with the opening, so its
            // session of its own is started while the window paints rather than when the user first
            // moves: a new session slows the other sessions' statements while it starts. Elsewhere it
            // waits to be asked (on SQLite its reads would only hold off other programs' writes sooner).
            if (BufferCount() > 1 && cursor_->CountStartsSlowly()) RequestRecordCount();
        } catch (...) {
            // Undoes a half-finished opening, whichever step failed. No event is sent, as
            // deActiveChange had not announced the opening yet.
            opening_ = false;
            closeCursor();
            throw;
        }
        opening_ = false;
        DataEvent(deActiveChange);
    } else {
        closeCursor();
        DataEvent(deActiveChange);
    }
}

void TDataSet::openCursor()
{
    cursor_ = OpenCursor();
    cursor_->CountReady = [this] { countArrived(); };
    FieldDefs = cursor_->FieldDefs();
    bindFields();
    // One flag per field definition, with the same index as the values of a record.
    modified_.assign(FieldDefs.Count(), false);
    window_.Open(cursor_.get());
}

void TDataSet::bindFields()
{
    if (fields_.empty()) {
        // No persistent fields: one field per column, owned by the dataset while it is open.
        for (int i = 0; i < FieldDefs.Count(); ++i) CreateDefaultField(FieldDefs[i], this)->SetDataSet(this);
    }
    // "... in table biolife.DB of /home/me/dbdemos.sqlite": which table of which database to look at.
    const QString source = cursor_ ? cursor_->Source() : QString();
    const QString in = source.isEmpty() ? QString() : QStringLiteral(" in ") + source;
    for (TField *field : fields_) {
        // Fields are matched to columns by name, so they may stand in another order than the
        // columns or cover just some of them.
        const int index = FieldDefs.IndexOf(field->FieldName);
        if (index < 0) DatabaseError(QStringLiteral("Field '%1' not found%2").arg(field->FieldName, in));
        const TFieldDef &def = FieldDefs[index];
        if (!field->Accepts(def.DataType))
            DatabaseError(QStringLiteral("Type mismatch for field '%1'%2, expecting: %3 actual: %4")
                              .arg(field->FieldName, in, FieldTypeName(field->DataType()), FieldTypeName(def.DataType)));
        field->Bind(index);
    }
}

void TDataSet::closeCursor()
{
    // Also called after an opening that failed midway, so no step may rely on the cursor being
    // there.
    window_.Close();
    cursor_.reset();
    leftView_.reset();
    setState(dsInactive);
    original_.clear();
    for (TField *field : fields_) field->Bind(-1);
    // Default fields belong to one opening only.
    std::vector<TField *> owned;
    // Collected first, because deleting a field changes fields_ while it would be walked. Fields
    // with another owner stay in the list, unbound by the Bind(-1) above.
    for (TField *field : fields_)
        if (field->Owner() == this) owned.push_back(field);
    for (TField *field : owned) delete field;
}

void TDataSet::checkActive() const
{
    if (!Active()) DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::DatabaseError(const QString &message) const
{
    throw EDatabaseError(Name().isEmpty() ? message : Name() + QStringLiteral(": ") + message);
}

namespace {
// The transitions of the table in DataSet.h.
[[maybe_unused]] bool allowedTransition(TDataSetState from, TDataSetState to)
{
    // Edit and insert do not change into each other directly: Insert() during an edit goes through
    // CheckBrowseMode, and so through dsBrowse, first. Closing is allowed from any state.
    switch (to) {
    case dsInactive: return true;
    case dsBrowse: return from == dsInactive || from == dsEdit || from == dsInsert;
    case dsEdit:
    case dsInsert: return from == dsBrowse;
    }
    return false;
}
}

void TDataSet::setState(TDataSetState state)
{
    if (state == state_) return;
    SHOAL_ASSERT(allowedTransition(state_, state));
    const bool told = state_ != dsInactive && state != dsInactive;  // else deActiveChange says it
    state_ = state;
    if (told) DataEvent(deUpdateState);
}

void TDataSet::tell(const TWindowMove &move)
{
    // The distance travels in the pointer's own bits; there is nothing to dereference, and a
    // receiver casts it back through intptr_t.
    if (move.what == TWindowMove::Scrolled)
        DataEvent(deDataSetScroll, reinterpret_cast<const void *>(intptr_t(move.scrolled)));
    else if (move.what == TWindowMove::Refilled)
        DataEvent(deDataSetChange);
}

// ---- the record window --------------------------------------------------------------------------

void TDataSet::UpdateBufferCount()
{
    // The most demanding link decides: a grid showing 20 records beside a single edit control
    // gives 20. Without links one record is still kept, for the fields to read.
    int count = 1;
    for (TDataSource *source : dataSources_)
        for (TDataLink *link : source->Links()) count = std::max(count, link->BufferCount());
    if (count == window_.Capacity()) return;
    window_.SetCapacity(count);  // fetches or drops records while open
    if (Active()) DataEvent(deDataSetChange);
}

QString TDataSet::CheckWindow() const
{
    if (!Active()) return window_.Empty() ? QString() : QStringLiteral("closed with records");
    const QString broken = window_.Check();
    if (!broken.isEmpty()) return broken;
    // The insert state and the inserted mark on the current record go together; one without the
    // other is reported as broken.
    const bool inserted = !window_.Empty() && window_[window_.Current()].inserted;
    if (inserted && state_ != dsInsert) return QStringLiteral("inserted record outside the insert state");
    if (!inserted && state_ == dsInsert) return QStringLiteral("insert state without its new record");
    return QString();
}

// ---- navigation ---------------------------------------------------------------------------------

void TDataSet::First()
{
    checkActive();
    CheckBrowseMode();
    dropLeftRecord();
    // The step refills the whole window by itself, so after an outside change only the old count
    // has to be dropped before it runs again.
    fetching([&] { window_.FillFromFirst(); }, [&] { window_.ForgetRecordCount(); });
    stale_ = false;
    DataEvent(deDataSetChange);
}

void TDataSet::Last()
{
    checkActive();
    CheckBrowseMode();
    dropLeftRecord();
    fetching([&] { window_.FillFromLast(); }, [&] { window_.ForgetRecordCount(); });
    stale_ = false;
    DataEvent(deDataSetChange);
}

void TDataSet::Next() { MoveBy(1); }

void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    // A saved record that the filter no longer keeps disappears as the user moves off it.
    if (distance != 0 && dropLeftRecord()) {
        DataEvent(deDataSetChange);
        // The removal already counts as one step forward: MoveBy(1) ends here, and MoveBy(3) goes
        // on with 2. Backwards the distance stays as it is.
        if (distance > 0 && --distance == 0) return 1;  // the next record has come to its place
    }
    const int target = window_.Current() + distance;
    TWindowMove move;
    // Just a move that leaves the window looks for outside changes. With 10 records and the
    // current one at 8, a step of 1 reaches 9 without a look, while 2 gives 10 and goes through
    // fetching.
    if (distance != 0 && !window_.Empty() && (target < 0 || target >= window_.Size()))
        fetching([&] { move = window_.MoveBy(distance); }, [&] { refreshWindow(); });
    else
        move = window_.MoveBy(distance);
    tell(move);
    return move.moved;
}

int TDataSet::RecNo() const { return Active() ? window_.RecNo() : -1; }

void TDataSet::MoveToBuffer(int index)
{
    checkActive();
    if (index < 0 || index >= window_.Size() || index == window_.Current() || window_[index].inserted) return;
    // Copied, because CheckBrowseMode may post and thereby reorder or rebuild the window. From
    // here on the key finds the record, and the index merely says where it was seen.
    const TRecordKey key = window_[index].key;
    CheckBrowseMode();
    if (dropLeftRecord()) DataEvent(deDataSetChange);
    if (const int i = window_.IndexOf(key); i >= 0) {
        window_.MoveTo(i);
        tell({TWindowMove::Scrolled});
        return;
    }
    // The record has dropped out of the window: read again around its key at the old position, or
    // start from the first record when the key is gone.
    if (!window_.Resync(key, index)) window_.FillFromFirst();
    DataEvent(deDataSetChange);
}

void TDataSet::SetRecNo(int recNo)
{
    checkActive();
    CheckBrowseMode();
    dropLeftRecord();
    TWindowMove move;
    fetching([&] { move = window_.MoveToRecNo(recNo); }, [&] { refreshWindow(); });
    tell(move);
}

int TDataSet::RecordCount()
{
    if (!Active()) return 0;
    return int(window_.RecordCount());
}

bool TDataSet::RequestRecordCount()
{
    if (!Active()) return false;
    // A negative answer means that a count has been started; countArrived then stores the result
    // and sends deRecordCountChange.
    if (window_.KnownRecordCount() < 0) window_.SetRecordCount(cursor_->CountInBackground());
    return window_.KnownRecordCount() >= 0;
}

void TDataSet::countArrived()
{
    if (!Active()) return;
    // Also a count that corrects an earlier one (a count the server keeps, checked by walking the keys).
    const qint64 counted = cursor_->CountInBackground();
    // A count that is still unknown, or equal to the one shown, would only make controls repaint
    // for nothing.
    if (counted < 0 || counted == window_.KnownRecordCount()) return;
    window_.SetRecordCount(counted);
    DataEvent(deRecordCountChange);
}

// ---- editing ------------------------------------------------------------------------------------

bool TDataSet::CanModify() const { return Active() && cursor_->CanModify(); }

void TDataSet::CheckCanModify() const
{
    if (!CanModify())
        throw EDatabaseError(cursor_ ? cursor_->ReadOnlyReason() : QStringLiteral("Cannot modify a read-only dataset"));
}

bool TDataSet::Modified() const { return std::find(modified_.begin(), modified_.end(), true) != modified_.end(); }

void TDataSet::Edit()
{
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (window_.Empty()) return Insert();  // nothing to change: start a new record
    CheckCanModify();
    // This copy serves twice: Cancel puts it back, and Update compares it with the stored row to
    // detect another program's change.
    original_ = window_[window_.Current()].values;
    modified_.assign(FieldDefs.Count(), false);
    setState(dsEdit);
}

void TDataSet::Insert()
{
    checkActive();
    CheckBrowseMode();
    CheckCanModify();
    window_.InsertBlank();
    modified_.assign(FieldDefs.Count(), false);
    setState(dsInsert);
    DataEvent(deDataSetChange);
}

void TDataSet::Append()
{
    checkActive();
    CheckBrowseMode();
    CheckCanModify();
    // Must come before setState(dsInsert), since checkBeforeFetch rebuilds a stale window in
    // dsBrowse only.
    checkBeforeFetch();
    window_.AppendBlank();
    modified_.assign(FieldDefs.Count(), false);
    setState(dsInsert);
    DataEvent(deDataSetChange);
}

// Lets linked controls hand in what is still being typed, which marks columns in modified_ through
// SetFieldValue. That is why Post and CheckBrowseMode ask Modified() after this call and not
// before.
void TDataSet::UpdateRecord()
{
    if (state_ != dsEdit && state_ != dsInsert) DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    DataEvent(deUpdateRecord);
}

// Describes the conflict to the dataset's own handler, or else to the default one, and returns the
// chosen action. Without either, the conflict itself is raised to the caller of Post or Delete.
// When the other program deleted the record, the list of fields stays empty.
TConflictAction TDataSet::askConflict(const ERecordConflict &conflict, const std::vector<QVariant> &seen, bool deleting)
{
    stale_ = true;  // another program wrote the table: the window and the count are rebuilt after this
    const TConflictEvent &handler = OnConflict ? OnConflict : defaultConflictHandler();
    if (!handler) throw conflict;
    TRecordConflict c;
    c.deleted = !conflict.Current();
    c.deleting = deleting;
    if (conflict.Current()) {
        const std::vector<QVariant> &theirs = conflict.Current()->values;
        const std::vector<QVariant> &mine = window_[window_.Current()].values;
        for (int i = 0; i < FieldDefs.Count(); ++i) {
            // For an update just the columns about to be written count: if the user changed Name
            // and the other program Price, Price is not listed. A delete compares every column.
            if ((!deleting && !modified_[i]) || sameValue(seen[i], theirs[i])) continue;
            QString label = FieldDefs[i].Name;
            for (const TField *field : fields_)
                if (field->FieldNo() == i) label = field->DisplayLabel();
            c.fields.push_back({label, valueText(seen[i]), valueText(theirs[i]), deleting ? QString() : valueText(mine[i])});
        }
    }
    return handler(this, c);
}

void TDataSet::SetDefaultConflictHandler(TConflictEvent handler) { defaultConflictHandler() = std::move(handler); }

// Runs a read that follows a finished change. On failure the current index is brought back into
// range, controls are told, and stale_ makes the next navigation rebuild. With done given, the
// message says first what did succeed, as in "The record was saved, but the view could not be
// refreshed: ..."; with it empty the error passes on unchanged.
void TDataSet::reread(const std::function<void()> &read, const QString &done)
{
    try {
        read();
    } catch (const Exception &e) {
        stale_ = true;
        window_.ClampCurrent();
        DataEvent(deDataSetChange);
        if (done.isEmpty()) throw;
        DatabaseError(done + QStringLiteral(", but the view could not be refreshed: ") + e.Message());
    }
}

void TDataSet::Post()
{
    checkActive();
    UpdateRecord();  // may raise for text that does not convert; nothing changes then
    // Handlers of the event above may have ended the edit themselves, so the state is looked at
    // again.
    if (state_ != dsEdit && state_ != dsInsert) return;
    // An edit without changes writes nothing. A new record is written even when no column was set.
    if (state_ == dsEdit && !Modified()) {
        original_.clear();
        setState(dsBrowse);
        return;
    }
    // Write, asking the user when another program changed or deleted the record meanwhile. Every
    // raise before the write commits leaves the file and the edit as they were.
    bool inserting = state_ == dsInsert;
    std::optional<TCursorRow> stored;
    bool tookTheirs = false;  // nothing written: the other program's version stands (none: deleted)
    // Each round tries the write once. It ends with a stored row, with the other program's
    // version, or with an exception; keeping the user's version adjusts what is compared or
    // written and tries again.
    for (;;) {
        const TRecordBuffer &b = window_[window_.Current()];
        try {
            stored = inserting ? cursor_->Insert(b.values, modified_) : cursor_->Update(b.key, original_, b.values, modified_);
            break;
        } catch (const ERecordConflict &conflict) {
            const TConflictAction action = askConflict(conflict, original_, false);
            // The state and the typed values are untouched, so the user goes on in the same edit.
            if (action == caKeepEditing) throw EAbort(conflict.Message());
            if (action == caTakeTheirs) {
                tookTheirs = true;
                stored = conflict.Current();
                break;
            }
            if (conflict.Current()) {
                original_ = conflict.Current()->values;  // overwrite what is there now, if it stays so
            } else {
                inserting = true;  // the record again, as typed
                // Columns not marked are left to the database, so without this the new row would
                // lose the values the user had not touched.
                modified_.assign(FieldDefs.Count(), true);
            }
        }
    }
    putCommitted(std::move(stored), inserting, tookTheirs ? QString() : QStringLiteral("The record was saved"));
}

// Shared end of Post for a written row, for the other program's version and, with no row, for a
// record deleted elsewhere. The state returns to dsBrowse before anything is read again, so a
// failing read cannot leave a finished edit open.
void TDataSet::putCommitted(std::optional<TCursorRow> &&row, bool added, const QString &done)
{
    // The window shows what was written first, so a failed re-read cannot make a saved record look
    // unsaved.
    original_.clear();
    modified_.assign(FieldDefs.Count(), false);
    if (!row) {
        const int index = window_.RemoveCurrent();
        setState(dsBrowse);
        reread([&] { window_.ResyncAfterRemoval(index); }, QString());
    } else {
        const TCommitPlace place = window_.PutCommitted(std::move(*row), added);
        setState(dsBrowse);
        // A stale window is rebuilt as a whole. Otherwise a read is needed only when the new
        // values moved the record to another place in the order.
        if (stale_) reread([&] { refreshWindow(); }, done);
        else if (place.moved) reread([&] { window_.PlaceCommitted(place); }, done);
        if (cursor_->View().Filtered() && !window_.Empty())
            reread([&] {
                // Written so that the filter no longer keeps it: it stays where the user sees it.
                const TRecordKey &key = window_[window_.Current()].key;
                // From() includes the key itself, so a row the filter still keeps comes back
                // first. If key 5 was saved and the answer starts with 7, or is empty, the record
                // has left the view.
                const TCursorRows here = cursor_->From(key, 1);
                if (here.empty() || here.front().key != key) leftView_ = key;
                else leftView_.reset();
            }, done);
    }
    DataEvent(deDataSetChange);
}

void TDataSet::Cancel()
{
    if (state_ == dsEdit) {
        // The values come back from memory; the cursor is not asked.
        window_.SetCurrentValues(original_);
        original_.clear();
        modified_.assign(FieldDefs.Count(), false);
        setState(dsBrowse);
    } else if (state_ == dsInsert) {
        const int index = window_.DropInserted();
        modified_.assign(FieldDefs.Count(), false);
        setState(dsBrowse);
        // The blank record took up room in the window, which is filled again around the index
        // where it stood.
        reread([&] { window_.ResyncAfterRemoval(index); }, QString());
    } else {
        return;
    }
    // An earlier conflict or failed read may have left the window out of date, and with the edit
    // gone it can be rebuilt.
    if (stale_) reread([&] { refreshWindow(); }, QString());
    DataEvent(deDataSetChange);
}

void TDataSet::Delete()
{
    checkActive();
    // A record that was not posted yet has no stored row, so deleting it means giving it up.
    if (state_ == dsInsert) return Cancel();
    if (window_.Empty()) DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    CheckCanModify();
    // Only the record as the user saw it is deleted.
    std::vector<QVariant> seen = state_ == dsEdit ? original_ : window_[window_.Current()].values;
    for (;;) {
        try {
            // Raises when any column differs from what the user saw, even one the user did not
            // edit.
            cursor_->Delete(window_[window_.Current()].key, seen);
            break;
        } catch (const ERecordConflict &conflict) {
            if (!conflict.Current()) {  // already deleted, as the user wanted
                stale_ = true;
                break;
            }
            const TConflictAction action = askConflict(conflict, seen, true);
            if (action == caKeepEditing) throw EAbort(conflict.Message());
            if (action == caKeepMine) {
                // The next round compares with the version just reported, so it succeeds unless
                // the row has changed yet again.
                seen = conflict.Current()->values;
                continue;
            }
            // Keep theirs: the record stays, as it is now.
            window_.SetCurrentValues(conflict.Current()->values);
            original_.clear();
            modified_.assign(FieldDefs.Count(), false);
            setState(dsBrowse);
            DataEvent(deDataSetChange);
            return;
        }
    }
    original_.clear();
    modified_.assign(FieldDefs.Count(), false);
    const int index = window_.RemoveCurrent();
    setState(dsBrowse);
    reread([&] { stale_ ? refreshWindow() : window_.ResyncAfterRemoval(index); }, QStringLiteral("The record was deleted"));
    DataEvent(deDataSetChange);
}

// Ends a pending edit before the current record may change. Changes are posted, and if that
// raises, the caller's move does not take place; an edit or new record without changes is
// cancelled. On a normal return from either the state is dsBrowse, which fetching asserts.
void TDataSet::CheckBrowseMode()
{
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deCheckBrowseMode);
    UpdateRecord();
    if (Modified()) Post();
    else Cancel();
}

// ---- the view -----------------------------------------------------------------------------------

const TCursorView &TDataSet::View() const
{
    static const TCursorView keyOrder;
    return cursor_ ? cursor_->View() : keyOrder;
}

void TDataSet::SetView(const TCursorView &view)
{
    checkActive();
    CheckBrowseMode();
    if (view == cursor_->View()) return;
    // A copy, because View() returns a reference to what SetView is about to replace.
    const TCursorView old = cursor_->View();
    const qint64 known = window_.KnownRecordCount();
    // Finding the record's place in another order is tried only when the count is known and at
    // most KeepPlaceUpTo. Otherwise the new view starts at its first record.
    const bool keepPlace = !window_.Empty() && known >= 0 && known <= KeepPlaceUpTo;
    const std::optional<TRecordKey> current =
        keepPlace ? std::optional<TRecordKey>(window_[window_.Current()].key) : std::nullopt;
    const int index = window_.Current();
    const std::optional<TRecordKey> kept = cursor_->SetView(view, current ? &*current : nullptr);
    leftView_.reset();
    try {
        // Another filter may keep another number of rows, so the old count no longer holds.
        window_.ForgetRecordCount();
        if (!kept || !window_.Resync(*kept, index)) window_.FillFromFirst();
        stale_ = false;
    } catch (...) {
        // The window still holds the old view's records, and shows them in it.
        cursor_->SetView(old);
        throw;
    }
    DataEvent(deDataSetChange);
}

// ---- other programs' changes --------------------------------------------------------------------

void TDataSet::CheckOutsideChanges()
{
    // The look comes before the state test on purpose: a change found during an edit is noted in
    // stale_, and the rebuild waits until the edit is over. Passing false keeps this idle check
    // from waiting on another program's lock.
    if (!Active() || !windowStale(false) || state_ != dsBrowse) return;
    refreshWindow();
    DataEvent(deDataSetChange);
}

bool TDataSet::windowStale(bool wait)
{
    // Changed() compares with its previous call, so it reports a change once. stale_ remembers it
    // until the window has really been rebuilt, which is why it is not reset here.
    if (cursor_->Changed(wait)) stale_ = true;
    return stale_;
}

void TDataSet::checkBeforeFetch()
{
    if (windowStale() && state_ == dsBrowse) refreshWindow();
}

// Runs step with the look for outside changes joined to its first read. If rows changed, that read
// raises before doing its work; rebuild then runs and step is run a second time. A step must
// therefore be repeatable: the callers' lambdas assign their result and do not add to it.
void TDataSet::fetching(const std::function<void()> &step, const std::function<void()> &rebuild)
{
    SHOAL_ASSERT(state_ == dsBrowse);
    if (stale_) {
        cursor_->Changed();  // known already; the cursor's look moves on with the rebuild
    } else {
        // A step may finish without reading, and the request would then fire in some later,
        // unrelated call. The destructor withdraws it on every way out, exceptions included.
        struct TakeBack  // when step made no call to take the look
        {
            TCursor &cursor;
            ~TakeBack() { cursor.CheckBeforeNextRead(false); }
        } takeBack{*cursor_};
        try {
            cursor_->CheckBeforeNextRead();
            step();
            return;
        } catch (const EChangedMeanwhile &) {
            stale_ = true;
        }
    }
    rebuild();
    step();
}

// Removes the record that a save put outside the filter, and returns true when the window changed.
// The note is cleared first, so it is also dropped when the user already stands on another record.
bool TDataSet::dropLeftRecord()
{
    if (!leftView_) return false;
    const TRecordKey key = std::move(*leftView_);
    leftView_.reset();
    if (state_ != dsBrowse || window_.Empty() || window_[window_.Current()].key != key) return false;
    const int index = window_.RemoveCurrent();
    reread([&] { window_.ResyncAfterRemoval(index); }, QString());
    return true;
}

void TDataSet::refreshWindow()
{
    leftView_.reset();
    window_.ForgetRecordCount();
    window_.Refresh();
    // Reset last: if Refresh raises, the window still counts as stale and the next move tries
    // again.
    stale_ = false;
}

// ---- fields -------------------------------------------------------------------------------------

TField *TDataSet::FindField(const QString &name) const
{
    for (TField *f : fields_)
        if (f->FieldName.compare(name, Qt::CaseInsensitive) == 0) return f;
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    TField *f = FindField(name);
    if (!f) DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

const QVariant &TDataSet::FieldValue(int fieldNo) const
{
    // Reads follow the window's Active() index, while SetFieldValue writes to the current record.
    // An index outside the window gives null instead of an error.
    const int active = window_.Active();
    if (active < 0 || active >= window_.Size()) return kNull;
    const std::vector<QVariant> &values = window_[active].values;
    // Also covers an unbound field, whose number is -1.
    return fieldNo >= 0 && fieldNo < int(values.size()) ? values[fieldNo] : kNull;
}

void TDataSet::SetFieldValue(TField *field, const QVariant &value)
{
    if (state_ != dsEdit && state_ != dsInsert) DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    if (field->ReadOnly) DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayLabel()));
    const int no = field->FieldNo();
    if (no < 0) DatabaseError(QStringLiteral("Field '%1' is not bound").arg(field->FieldName));
    window_.CurrentValues()[no] = value;
    // Stays set even when the old value is put back, so such an edit is still posted.
    modified_[no] = true;
    DataEvent(deFieldChange, field);
}

void TDataSet::AddField(TField *field) { fields_.push_back(field); }

void TDataSet::RemoveField(TField *field)
{
    // Removes the pointer without deleting the field. While closed there is no event, which also
    // keeps closeCursor quiet as it deletes default fields.
    std::erase(fields_, field);
    if (Active()) DataEvent(deLayoutChange);
}

// ---- data sources -------------------------------------------------------------------------------

void TDataSet::AddDataSource(TDataSource *source)
{
    dataSources_.push_back(source);
    // The new source may bring links that show more records, and removing one may lower the need
    // again.
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource *source)
{
    std::erase(dataSources_, source);
    UpdateBufferCount();
}

void TDataSet::DataEvent(TDataEvent event, const void *info)
{
    // A copy, because a receiver may add or remove a data source during the event, which would
    // invalidate a loop over the member itself.
    const std::vector<TDataSource *> sources = dataSources_;
    for (TDataSource *source : sources) source->DataEvent(event, info);
}

// ---- stored layout ------------------------------------------------------------------------------

void TDataSet::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "Active") {
        storedActive_ = TReader::Bool(value, name);
    } else if (name == "FieldDefs") {
        FieldDefs.Clear();
        for (const QJsonValue &entry : TReader::Array(value, name)) {
            const QJsonObject o = entry.toObject();
            TFieldDef def;
            def.Name = o.value("Name").toString();
            def.DataType = FieldTypeFromIdent(o.value("DataType").toString());
            def.Size = o.value("Size").toInt();
            if (def.Name.isEmpty() || def.DataType == ftUnknown)
                throw EReadError(QStringLiteral("Invalid field definition in %1 of %2").arg(name, Name()));
            FieldDefs.Add(def);
        }
    } else if (name == "StoreDefs") {
        // Called for its check of the kind: anything but true or false raises.
        TReader::Bool(value, name);  // the stored definitions above are kept either way
    } else {
        TComponent::ReadProperty(name, value, reader);
    }
}

void TDataSet::Loaded()
{
    TComponent::Loaded();
    // SetActive just stores its argument while Loading() holds, so the base call has to come
    // first.
    if (storedActive_) SetActive(true);
}

// ---- finding ------------------------------------------------------------------------------------

bool TDataSet::FindRecord(const QString &text, const std::vector<TField *> &fields, bool forward, bool includeCurrent)
{
    checkActive();
    CheckBrowseMode();
    checkBeforeFetch();
    std::vector<int> columns;
    // Fields of other datasets, unbound ones and repeated columns are left out.
    for (const TField *field : fields)
        if (field && field->DataSet() == this && field->FieldNo() >= 0 &&
            std::find(columns.begin(), columns.end(), field->FieldNo()) == columns.end())
            columns.push_back(field->FieldNo());
    if (text.isEmpty() || columns.empty() || window_.Empty()) return false;

    const TRecordKey current = window_[window_.Current()].key;
    // The search runs strictly past start; without one, from the first (last) record. The current
    // record itself is looked at by starting from its neighbour.
    std::optional<TRecordKey> start = current;
    // Searching forward at row 5 with the current record included starts after row 4, so row 5 is
    // the first one looked at.
    if (includeCurrent) {
        const int neighbour = window_.Current() + (forward ? -1 : 1);
        if (neighbour >= 0 && neighbour < window_.Size()) {
            start = window_[neighbour].key;
        } else {
            // The neighbour lies outside the window, so the cursor is asked. No row there means
            // the current record is the first or last one, and the search begins at that end.
            TCursorRows rows = forward ? cursor_->Before(current, 1, 0) : cursor_->After(current, 1, 0);
            start = rows.empty() ? std::nullopt : std::optional<TRecordKey>(std::move(rows.front().key));
        }
    }
    std::optional<TRecordKey> found = cursor_->Find(start ? &*start : nullptr, forward, columns, text);
    // Round once: from the other end up to the current record, which matches when it is the only one.
    if (!found && start) found = cursor_->Find(nullptr, forward, columns, text, &current);
    if (!found) return false;

    // A match already in the window becomes current without another read.
    if (const int i = window_.IndexOf(*found); i >= 0) {
        window_.MoveTo(i);
        tell({TWindowMove::Scrolled});
        return true;
    }
    // Far away: a window around it, in the middle of the rows shown.
    if (!window_.Resync(*found, BufferCount() / 2)) {
        stale_ = true;  // deleted by another program since it was found: the next move rebuilds
        return false;
    }
    DataEvent(deDataSetChange);
    return true;
}
