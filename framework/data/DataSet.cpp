#include "DataSet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

#include "DataSource.h"
#include "Fields.h"
#include "LayoutReader.h"

namespace {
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
    buffers_.clear();
    cursor_.reset();
    state_ = dsInactive;
    while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
    while (!fields_.empty()) fields_.back()->SetDataSet(nullptr);
}

// ---- opening and closing ------------------------------------------------------------------------

void TDataSet::SetActive(bool active)
{
    if (Loading()) {
        storedActive_ = active;
        return;
    }
    if (active == Active() || opening_) return;
    if (active) {
        opening_ = true;
        try {
            openCursor();
            state_ = dsBrowse;
            fillFromFirst();
            // For a control that shows many records (a grid, whose scroll bar needs the count) on a
            // server, the count (on a large table, with its key index) begins with the opening, so its
            // session of its own is started while the window paints rather than when the user first
            // moves: a new session slows the other sessions' statements while it starts. Elsewhere it
            // waits to be asked (on SQLite its reads would only hold off other programs' writes sooner).
            if (bufferCount_ > 1 && cursor_->CountStartsSlowly()) RequestRecordCount();
        } catch (...) {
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
    modified_.assign(FieldDefs.Count(), false);
    recordCount_ = -1;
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
    buffers_.clear();
    current_ = active_ = 0;
    bof_ = eof_ = true;
    cursor_.reset();
    state_ = dsInactive;
    original_.clear();
    recordCount_ = -1;
    for (TField *field : fields_) field->Bind(-1);
    // Default fields belong to one opening only.
    std::vector<TField *> owned;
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

void TDataSet::setState(TDataSetState state)
{
    if (state == state_) return;
    state_ = state;
    DataEvent(deUpdateState);
}

// ---- the record window --------------------------------------------------------------------------

TDataSet::Buffer TDataSet::blankBuffer() const
{
    Buffer b;
    b.values.assign(FieldDefs.Count(), QVariant());
    b.recNo = -1;
    b.inserted = true;
    return b;
}

TDataSet::Buffer TDataSet::bufferFrom(TCursorRow &&row, int recNo) const
{
    Buffer b;
    b.key = std::move(row.key);
    b.values = std::move(row.values);
    b.recNo = recNo;
    return b;
}

std::vector<TDataSet::Buffer> TDataSet::buffersFrom(TCursorRows &&rows, int firstRecNo) const
{
    std::vector<Buffer> buffers;
    buffers.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) buffers.push_back(bufferFrom(std::move(rows[i]), firstRecNo + int(i)));
    return buffers;
}

void TDataSet::setWindow(std::vector<Buffer> &&buffers, int current)
{
    buffers_ = std::move(buffers);
    current_ = active_ = buffers_.empty() ? 0 : std::clamp(current, 0, int(buffers_.size()) - 1);
}

void TDataSet::fillFromFirst()
{
    TCursorRows rows = cursor_->First(bufferCount_);
    if (int(rows.size()) < bufferCount_) recordCount_ = qint64(rows.size());  // all of them: counted
    setWindow(buffersFrom(std::move(rows), 1), 0);
    bof_ = true;
    eof_ = buffers_.empty();
}

void TDataSet::fillFromLast()
{
    TCursorRows rows = cursor_->Last(bufferCount_);
    if (int(rows.size()) < bufferCount_) recordCount_ = qint64(rows.size());  // all of them: counted
    const int fetched = int(rows.size());
    setWindow(buffersFrom(std::move(rows), RecordCount() - fetched + 1), fetched - 1);
    eof_ = true;
    bof_ = buffers_.empty();
}

bool TDataSet::resync(const TRecordKey &key, int recNo, int preferred)
{
    preferred = std::clamp(preferred, 0, bufferCount_ - 1);
    TCursorRows rows = cursor_->Before(key, preferred, 0);
    TCursorRows from = cursor_->From(key, bufferCount_ - int(rows.size()));
    if (from.empty() || from.front().key != key) return false;
    // Near the end, show more of the records above rather than leave rows empty.
    const int missing = bufferCount_ - int(rows.size() + from.size());
    if (missing > 0 && int(rows.size()) == preferred) {
        TCursorRows more = cursor_->Before(rows.empty() ? key : rows.front().key, missing, 0);
        rows.insert(rows.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    const int above = int(rows.size());
    rows.insert(rows.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    setWindow(buffersFrom(std::move(rows), recNo - above), above);
    bof_ = eof_ = false;
    return true;
}

void TDataSet::resyncAfterRemoval(int index)
{
    // index is where the removed record stood: the record after it is there now, if there is one.
    // The current index stays inside the window whatever the fetches below do.
    current_ = active_ = std::clamp(index, 0, std::max(0, int(buffers_.size()) - 1));
    if (buffers_.empty()) {
        fillFromFirst();
        return;
    }
    if (int(buffers_.size()) < bufferCount_) {
        TCursorRows after = cursor_->After(buffers_.back().key, 1, 0);
        if (!after.empty()) {
            buffers_.push_back(bufferFrom(std::move(after.front()), buffers_.back().recNo + 1));
        } else if (buffers_.front().recNo > 1) {
            TCursorRows above = cursor_->Before(buffers_.front().key, 1, 0);
            if (!above.empty()) {
                buffers_.insert(buffers_.begin(), bufferFrom(std::move(above.front()), buffers_.front().recNo - 1));
                ++index;
            }
        }
    }
    current_ = active_ = std::min(index, int(buffers_.size()) - 1);
    bof_ = eof_ = false;
}

void TDataSet::growWindow()
{
    if (buffers_.empty()) {
        if (state_ == dsBrowse) fillFromFirst();
        return;
    }
    auto keyed = [](const Buffer &b) { return !b.inserted; };
    auto last = std::find_if(buffers_.rbegin(), buffers_.rend(), keyed);
    if (last == buffers_.rend()) return;  // only the record being inserted
    const int need = bufferCount_ - int(buffers_.size());
    TCursorRows after = cursor_->After(last->key, need, 0);
    int recNo = last->recNo;
    for (TCursorRow &row : after) buffers_.push_back(bufferFrom(std::move(row), ++recNo));
    const int missing = bufferCount_ - int(buffers_.size());
    auto first = std::find_if(buffers_.begin(), buffers_.end(), keyed);
    if (missing > 0 && first->recNo > 1) {
        TCursorRows above = cursor_->Before(first->key, missing, 0);
        const int firstRecNo = first->recNo - int(above.size());
        std::vector<Buffer> prepend = buffersFrom(std::move(above), firstRecNo);
        buffers_.insert(buffers_.begin(), std::make_move_iterator(prepend.begin()),
                        std::make_move_iterator(prepend.end()));
        current_ += int(prepend.size());
    }
    active_ = current_;
}

void TDataSet::shrinkWindow()
{
    while (int(buffers_.size()) > bufferCount_) {
        if (current_ < int(buffers_.size()) - 1) {
            buffers_.pop_back();
        } else {
            buffers_.erase(buffers_.begin());
            --current_;
        }
    }
    active_ = current_;
}

void TDataSet::UpdateBufferCount()
{
    int count = 1;
    for (TDataSource *source : dataSources_)
        for (TDataLink *link : source->Links()) count = std::max(count, link->BufferCount());
    if (count == bufferCount_) return;
    const bool grow = count > bufferCount_;
    bufferCount_ = count;
    if (!Active()) return;
    if (grow) growWindow();
    else shrinkWindow();
    DataEvent(deDataSetChange);
}

QString TDataSet::CheckWindow() const
{
    if (!Active()) return buffers_.empty() ? QString() : QStringLiteral("closed with records");
    if (int(buffers_.size()) > bufferCount_) return QStringLiteral("more records than buffers");
    if (buffers_.empty()) return QString();
    if (current_ < 0 || current_ >= int(buffers_.size())) return QStringLiteral("current record outside the window");
    int previous = 0;
    for (size_t i = 0; i < buffers_.size(); ++i) {
        const Buffer &b = buffers_[i];
        if (b.inserted) {
            if (state_ != dsInsert || int(i) != current_) return QStringLiteral("inserted record not current");
            if (b.recNo != -1) return QStringLiteral("inserted record with a record number");
            continue;
        }
        if (b.values.size() != size_t(FieldDefs.Count())) return QStringLiteral("record of the wrong width");
        if (previous && b.recNo != previous + 1)
            return QStringLiteral("record numbers not consecutive at %1").arg(i);
        previous = b.recNo;
    }
    return QString();
}

// ---- navigation ---------------------------------------------------------------------------------

void TDataSet::First()
{
    checkActive();
    CheckBrowseMode();
    if (windowStale()) recordCount_ = -1;
    fillFromFirst();
    stale_ = false;
    DataEvent(deDataSetChange);
}

void TDataSet::Last()
{
    checkActive();
    CheckBrowseMode();
    if (windowStale()) recordCount_ = -1;
    fillFromLast();
    stale_ = false;
    DataEvent(deDataSetChange);
}

void TDataSet::Next() { MoveBy(1); }

void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    if (distance != 0 && !buffers_.empty() && (current_ + distance < 0 || current_ + distance >= int(buffers_.size())))
        checkBeforeFetch();  // the window is rebuilt first when another program changed the table
    if (distance == 0 || buffers_.empty()) {
        if (distance > 0) eof_ = true;
        if (distance < 0) bof_ = true;
        return 0;
    }
    const int oldRecNo = buffers_[current_].recNo;
    const int target = current_ + distance;
    const int size = int(buffers_.size());

    if (target >= 0 && target < size) {
        current_ = active_ = target;
        bof_ = eof_ = false;
        DataEvent(deDataSetScroll, nullptr);
        return distance;
    }

    // Beyond the window: the rows are fetched past its edge in the direction of the move.
    const bool forward = distance > 0;
    const Buffer &edge = forward ? buffers_.back() : buffers_.front();
    const int edgeRecNo = edge.recNo;
    const int beyond = forward ? target - (size - 1) : -target;
    const int count = std::min(beyond, bufferCount_);
    const qint64 skip = beyond - count;
    TCursorRows rows = forward ? cursor_->After(edge.key, count, skip) : cursor_->Before(edge.key, count, skip);
    const int fetched = int(rows.size());
    if (skip > 0 && fetched < count) {
        // The end lies within the jump.
        if (forward) fillFromLast();
        else fillFromFirst();
        DataEvent(deDataSetChange);
    } else if (skip > 0) {
        // A window of its own, past the one shown.
        const int firstRecNo = forward ? edgeRecNo + int(skip) + 1 : edgeRecNo - int(skip) - fetched;
        setWindow(buffersFrom(std::move(rows), firstRecNo), forward ? fetched - 1 : 0);
        DataEvent(deDataSetChange);
    } else {
        // The rows come in at one end of the window and as many leave at the other.
        std::vector<Buffer> incoming = buffersFrom(std::move(rows), forward ? edgeRecNo + 1 : edgeRecNo - fetched);
        buffers_.insert(forward ? buffers_.end() : buffers_.begin(), std::make_move_iterator(incoming.begin()),
                        std::make_move_iterator(incoming.end()));
        const int dropped = std::max(0, int(buffers_.size()) - bufferCount_);
        if (forward) buffers_.erase(buffers_.begin(), buffers_.begin() + dropped);
        else buffers_.resize(buffers_.size() - dropped);
        current_ = active_ = forward ? int(buffers_.size()) - 1 : 0;
        DataEvent(deDataSetScroll, reinterpret_cast<const void *>(intptr_t(forward ? dropped : -fetched)));
    }
    const bool reachedEnd = fetched < count;
    bof_ = !forward && reachedEnd;
    eof_ = forward && reachedEnd;
    return buffers_.empty() ? 0 : buffers_[current_].recNo - oldRecNo;
}

int TDataSet::RecNo() const
{
    if (!Active() || buffers_.empty() || active_ >= int(buffers_.size())) return -1;
    return buffers_[active_].recNo;
}

void TDataSet::MoveToBuffer(int index)
{
    checkActive();
    if (index < 0 || index >= int(buffers_.size()) || index == current_ || buffers_[index].inserted) return;
    const TRecordKey key = buffers_[index].key;
    CheckBrowseMode();
    for (size_t i = 0; i < buffers_.size(); ++i)
        if (!buffers_[i].inserted && buffers_[i].key == key) {
            current_ = active_ = int(i);
            bof_ = eof_ = false;
            DataEvent(deDataSetScroll, nullptr);
            return;
        }
    if (!resync(key, int(cursor_->CountBefore(key)) + 1, index)) fillFromFirst();
    DataEvent(deDataSetChange);
}

void TDataSet::SetRecNo(int recNo)
{
    checkActive();
    CheckBrowseMode();
    checkBeforeFetch();
    recNo = std::max(1, recNo);
    for (size_t i = 0; i < buffers_.size(); ++i)
        if (buffers_[i].recNo == recNo) {
            current_ = active_ = int(i);
            bof_ = eof_ = false;
            DataEvent(deDataSetScroll, nullptr);
            return;
        }
    // A jump: the record lands in the middle of a freshly fetched window. An offset costs as many
    // rows as it skips, so the second half of a counted table is reached from its end.
    const qint64 start = std::max(0, recNo - 1 - bufferCount_ / 2);
    if (RecordCountKnown() && recNo > recordCount_ / 2 && start + bufferCount_ <= recordCount_) {
        const qint64 skip = recordCount_ - (start + bufferCount_);
        TCursorRows rows = cursor_->Last(bufferCount_, skip);
        const int fetched = int(rows.size());
        setWindow(buffersFrom(std::move(rows), int(recordCount_ - skip) - fetched + 1),
                  recNo - 1 - int(start) - (bufferCount_ - fetched));
        bof_ = eof_ = false;
        DataEvent(deDataSetChange);
        return;
    }
    TCursorRows rows = cursor_->At(start, bufferCount_);
    if (rows.empty() || (int(rows.size()) < bufferCount_ && start > 0)) {
        fillFromLast();
        for (size_t i = 0; i < buffers_.size(); ++i)
            if (buffers_[i].recNo == recNo) current_ = active_ = int(i);
    } else {
        setWindow(buffersFrom(std::move(rows), int(start) + 1), recNo - 1 - int(start));
        bof_ = eof_ = false;
    }
    DataEvent(deDataSetChange);
}

int TDataSet::RecordCount()
{
    if (!Active()) return 0;
    if (recordCount_ < 0) recordCount_ = cursor_->RecordCount();
    return int(recordCount_);
}

bool TDataSet::RequestRecordCount()
{
    if (!Active()) return false;
    if (recordCount_ < 0) recordCount_ = cursor_->CountInBackground();
    return recordCount_ >= 0;
}

void TDataSet::countArrived()
{
    if (!Active()) return;
    // Also a count that corrects an earlier one (a count the server keeps, checked by walking the keys).
    const qint64 counted = cursor_->CountInBackground();
    if (counted < 0 || counted == recordCount_) return;
    recordCount_ = counted;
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
    if (buffers_.empty()) return Insert();  // nothing to change: start a new record
    CheckCanModify();
    original_ = buffers_[current_].values;
    modified_.assign(FieldDefs.Count(), false);
    setState(dsEdit);
}

void TDataSet::Insert()
{
    checkActive();
    CheckBrowseMode();
    CheckCanModify();
    // The new record takes the current row; the rows below move down, the last may drop out.
    buffers_.insert(buffers_.begin() + std::min(current_, int(buffers_.size())), blankBuffer());
    if (int(buffers_.size()) > bufferCount_) buffers_.pop_back();
    active_ = current_;
    modified_.assign(FieldDefs.Count(), false);
    bof_ = eof_ = false;
    state_ = dsInsert;
    DataEvent(deDataSetChange);
    DataEvent(deUpdateState);
}

void TDataSet::Append()
{
    checkActive();
    CheckBrowseMode();
    CheckCanModify();
    checkBeforeFetch();
    const bool atEnd = buffers_.empty() || (current_ == int(buffers_.size()) - 1 &&
                                            (eof_ || buffers_.back().recNo == RecordCount()));
    if (!atEnd) fillFromLast();
    buffers_.push_back(blankBuffer());
    if (int(buffers_.size()) > bufferCount_) buffers_.erase(buffers_.begin());
    current_ = active_ = int(buffers_.size()) - 1;
    modified_.assign(FieldDefs.Count(), false);
    bof_ = false;
    eof_ = true;
    state_ = dsInsert;
    DataEvent(deDataSetChange);
    DataEvent(deUpdateState);
}

void TDataSet::UpdateRecord()
{
    if (state_ != dsEdit && state_ != dsInsert) DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    DataEvent(deUpdateRecord);
}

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
        const std::vector<QVariant> &mine = buffers_[current_].values;
        for (int i = 0; i < FieldDefs.Count(); ++i) {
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

void TDataSet::reread(const std::function<void()> &read, const QString &done)
{
    try {
        read();
    } catch (const Exception &e) {
        stale_ = true;
        current_ = active_ = std::clamp(current_, 0, std::max(0, int(buffers_.size()) - 1));
        DataEvent(deDataSetChange);
        DataEvent(deUpdateState);
        if (done.isEmpty()) throw;
        DatabaseError(done + QStringLiteral(", but the view could not be refreshed: ") + e.Message());
    }
}

void TDataSet::removeCurrentFromWindow()
{
    buffers_.erase(buffers_.begin() + current_);
    for (size_t i = current_; i < buffers_.size(); ++i) --buffers_[i].recNo;
    if (recordCount_ >= 0) --recordCount_;
    current_ = active_ = std::clamp(current_, 0, std::max(0, int(buffers_.size()) - 1));
}

void TDataSet::Post()
{
    checkActive();
    UpdateRecord();  // may raise for text that does not convert; nothing changes then
    if (state_ != dsEdit && state_ != dsInsert) return;
    if (state_ == dsEdit && !Modified()) {
        original_.clear();
        setState(dsBrowse);
        return;
    }
    // Write, asking the user when another program changed or deleted the record meanwhile. Every
    // raise before the write commits leaves the file and the edit as they were.
    bool inserting = state_ == dsInsert;
    std::optional<TCursorRow> stored;
    bool tookTheirs = false;  // nothing written: the other program's version stands
    bool gone = false;        // ... and it is a delete
    for (;;) {
        const Buffer &b = buffers_[current_];
        try {
            stored = inserting ? cursor_->Insert(b.values, modified_) : cursor_->Update(b.key, original_, b.values, modified_);
            break;
        } catch (const ERecordConflict &conflict) {
            const TConflictAction action = askConflict(conflict, original_, false);
            if (action == caKeepEditing) throw EAbort(conflict.Message());
            if (action == caTakeTheirs) {
                tookTheirs = true;
                if (conflict.Current()) stored = conflict.Current();
                else gone = true;
                break;
            }
            if (conflict.Current()) {
                original_ = conflict.Current()->values;  // overwrite what is there now, if it stays so
            } else {
                inserting = true;  // the record again, as typed
                modified_.assign(FieldDefs.Count(), true);
            }
        }
    }

    // Committed (or the other program's version taken): the window shows that first, so a failed
    // re-read cannot make a saved record look unsaved.
    state_ = dsBrowse;
    original_.clear();
    modified_.assign(FieldDefs.Count(), false);
    if (gone) {
        const int index = current_;
        removeCurrentFromWindow();
        reread([&] { resyncAfterRemoval(index); }, QString());
    } else {
        Buffer &b = buffers_[current_];
        const bool moved = b.inserted || stored->key != b.key;
        // After an insert the rows on screen stay where they were: the first other record keeps its
        // row, when the new record's place is on screen.
        const int anchorIndex = !b.inserted ? -1 : current_ > 0 ? 0 : current_ + 1 < int(buffers_.size()) ? 1 : -1;
        const int anchorRecNo = anchorIndex >= 0 ? buffers_[anchorIndex].recNo : 0;
        if (b.inserted) {
            // It takes the number of its place for now: one more than the record above it.
            b.inserted = false;
            const int above = current_ > 0 ? buffers_[current_ - 1].recNo
                                            : (current_ + 1 < int(buffers_.size()) ? buffers_[current_ + 1].recNo - 1 : 0);
            for (size_t i = current_; i < buffers_.size(); ++i) buffers_[i].recNo = above + 1 + int(i - current_);
        }
        if (inserting && recordCount_ >= 0) ++recordCount_;
        b.key = std::move(stored->key);
        b.values = std::move(stored->values);  // as stored, which may differ in type from what was typed
        const QString done = tookTheirs ? QString() : QStringLiteral("The record was saved");
        if (stale_) {
            reread([&] { refreshWindow(); }, done);
        } else if (moved) {
            const TRecordKey key = b.key;
            reread(
                [&] {
                    const int recNo = int(cursor_->CountBefore(key)) + 1;
                    int preferred = current_;
                    if (anchorIndex >= 0) {
                        // The new record before the anchor's place moves the anchor down by one.
                        const int top = std::max(1, (recNo <= anchorRecNo ? anchorRecNo + 1 : anchorRecNo) - anchorIndex);
                        if (recNo >= top && recNo < top + bufferCount_) preferred = recNo - top;
                    }
                    if (!resync(key, recNo, preferred)) fillFromFirst();
                },
                done);
        }
    }
    DataEvent(deDataSetChange);
    DataEvent(deUpdateState);
}

void TDataSet::Cancel()
{
    if (state_ == dsEdit) {
        buffers_[current_].values = original_;
        original_.clear();
    } else if (state_ == dsInsert) {
        const int index = current_;
        buffers_.erase(buffers_.begin() + current_);
        current_ = active_ = std::clamp(current_, 0, std::max(0, int(buffers_.size()) - 1));
        state_ = dsBrowse;
        modified_.assign(FieldDefs.Count(), false);
        reread([&] { resyncAfterRemoval(index); }, QString());
    } else {
        return;
    }
    modified_.assign(FieldDefs.Count(), false);
    state_ = dsBrowse;
    if (stale_) reread([&] { refreshWindow(); }, QString());
    DataEvent(deDataSetChange);
    DataEvent(deUpdateState);
}

void TDataSet::Delete()
{
    checkActive();
    if (state_ == dsInsert) return Cancel();
    if (buffers_.empty()) DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    CheckCanModify();
    // Only the record as the user saw it is deleted.
    std::vector<QVariant> seen = state_ == dsEdit ? original_ : buffers_[current_].values;
    for (;;) {
        try {
            cursor_->Delete(buffers_[current_].key, seen);
            break;
        } catch (const ERecordConflict &conflict) {
            if (!conflict.Current()) {  // already deleted, as the user wanted
                stale_ = true;
                break;
            }
            const TConflictAction action = askConflict(conflict, seen, true);
            if (action == caKeepEditing) throw EAbort(conflict.Message());
            if (action == caKeepMine) {
                seen = conflict.Current()->values;
                continue;
            }
            // Keep theirs: the record stays, as it is now.
            buffers_[current_].values = conflict.Current()->values;
            original_.clear();
            modified_.assign(FieldDefs.Count(), false);
            state_ = dsBrowse;
            DataEvent(deDataSetChange);
            DataEvent(deUpdateState);
            return;
        }
    }
    original_.clear();
    state_ = dsBrowse;
    modified_.assign(FieldDefs.Count(), false);
    const int index = current_;
    removeCurrentFromWindow();
    reread([&] { stale_ ? refreshWindow() : resyncAfterRemoval(index); }, QStringLiteral("The record was deleted"));
    DataEvent(deDataSetChange);
    DataEvent(deUpdateState);
}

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
    const TCursorView old = cursor_->View();
    const std::optional<TRecordKey> current =
        buffers_.empty() ? std::nullopt : std::optional<TRecordKey>(buffers_[current_].key);
    const int index = current_;
    const std::optional<TRecordKey> kept = cursor_->SetView(view, current ? &*current : nullptr);
    try {
        recordCount_ = -1;
        if (!kept || !resync(*kept, int(cursor_->CountBefore(*kept)) + 1, index)) fillFromFirst();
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
    if (!Active() || !windowStale(false) || state_ != dsBrowse) return;
    refreshWindow();
    DataEvent(deDataSetChange);
}

bool TDataSet::windowStale(bool wait)
{
    if (cursor_->Changed(wait)) stale_ = true;
    return stale_;
}

void TDataSet::checkBeforeFetch()
{
    if (windowStale() && state_ == dsBrowse) refreshWindow();
}

void TDataSet::refreshWindow()
{
    recordCount_ = -1;
    if (buffers_.empty()) {
        fillFromFirst();
    } else {
        const TRecordKey key = buffers_[current_].key;
        const int index = current_;
        const int recNo = int(cursor_->CountBefore(key)) + 1;
        if (!resync(key, recNo, index)) {
            // The current record is gone: the next one takes its place, else the last one.
            TCursorRows next = cursor_->From(key, 1);
            if (next.empty() || !resync(next.front().key, recNo, index)) fillFromLast();
        }
    }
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
    if (active_ < 0 || active_ >= int(buffers_.size())) return kNull;
    const std::vector<QVariant> &values = buffers_[active_].values;
    return fieldNo >= 0 && fieldNo < int(values.size()) ? values[fieldNo] : kNull;
}

void TDataSet::SetFieldValue(TField *field, const QVariant &value)
{
    if (state_ != dsEdit && state_ != dsInsert) DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    if (field->ReadOnly) DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayLabel()));
    const int no = field->FieldNo();
    if (no < 0) DatabaseError(QStringLiteral("Field '%1' is not bound").arg(field->FieldName));
    buffers_[current_].values[no] = value;
    modified_[no] = true;
    DataEvent(deFieldChange, field);
}

void TDataSet::AddField(TField *field) { fields_.push_back(field); }

void TDataSet::RemoveField(TField *field)
{
    std::erase(fields_, field);
    if (Active()) DataEvent(deLayoutChange);
}

// ---- data sources -------------------------------------------------------------------------------

void TDataSet::AddDataSource(TDataSource *source)
{
    dataSources_.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource *source)
{
    std::erase(dataSources_, source);
    UpdateBufferCount();
}

void TDataSet::DataEvent(TDataEvent event, const void *info)
{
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
        TReader::Bool(value, name);  // the stored definitions above are kept either way
    } else {
        TComponent::ReadProperty(name, value, reader);
    }
}

void TDataSet::Loaded()
{
    TComponent::Loaded();
    if (storedActive_) SetActive(true);
}

// ---- finding ------------------------------------------------------------------------------------

bool TDataSet::FindRecord(const QString &text, const std::vector<TField *> &fields, bool forward, bool includeCurrent)
{
    checkActive();
    CheckBrowseMode();
    checkBeforeFetch();
    std::vector<int> columns;
    for (const TField *field : fields)
        if (field && field->DataSet() == this && field->FieldNo() >= 0 &&
            std::find(columns.begin(), columns.end(), field->FieldNo()) == columns.end())
            columns.push_back(field->FieldNo());
    if (text.isEmpty() || columns.empty() || buffers_.empty()) return false;

    const TRecordKey current = buffers_[current_].key;
    // The search runs strictly past start; without one, from the first (last) record. The current
    // record itself is looked at by starting from its neighbour.
    std::optional<TRecordKey> start = current;
    if (includeCurrent) {
        const int neighbour = current_ + (forward ? -1 : 1);
        if (neighbour >= 0 && neighbour < int(buffers_.size())) {
            start = buffers_[neighbour].key;
        } else {
            TCursorRows rows = forward ? cursor_->Before(current, 1, 0) : cursor_->After(current, 1, 0);
            start = rows.empty() ? std::nullopt : std::optional<TRecordKey>(std::move(rows.front().key));
        }
    }
    std::optional<TRecordKey> found = cursor_->Find(start ? &*start : nullptr, forward, columns, text);
    // Round once: from the other end up to the current record, which matches when it is the only one.
    if (!found && start) found = cursor_->Find(nullptr, forward, columns, text, &current);
    if (!found) return false;

    for (size_t i = 0; i < buffers_.size(); ++i)
        if (buffers_[i].key == *found) {
            current_ = active_ = int(i);
            bof_ = eof_ = false;
            DataEvent(deDataSetScroll, nullptr);
            return true;
        }
    // Far away: a window around it, in the middle of the rows shown.
    if (!resync(*found, int(cursor_->CountBefore(*found)) + 1, bufferCount_ / 2)) {
        stale_ = true;  // deleted by another program since it was found: the next move rebuilds
        return false;
    }
    DataEvent(deDataSetChange);
    return true;
}
