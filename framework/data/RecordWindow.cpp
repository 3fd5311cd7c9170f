/*
 * Keeps a sliding run of a cursor's records in buffers and fetches through the cursor as the run
 * moves, is resized or loses records. Rows arrive in cursor order, buffersFrom numbers them, and
 * setWindow or a splice at one end puts them in. Open leaves the window empty, so a fill has to
 * follow before there are records to read. Removing and committing take two steps: RemoveCurrent
 * or DropInserted before ResyncAfterRemoval, and PutCommitted before PlaceCommitted. The first
 * step changes only the buffers, the second fetches.
 */
#include "RecordWindow.h"

#include <algorithm>

#include "Assert.h"

// The cursor must not be null and must stay alive while the window uses it. Close runs first so
// that nothing of an earlier cursor, its row count included, carries over.
void TRecordWindow::Open(TCursor *cursor)
{
    Close();
    cursor_ = cursor;
    width_ = cursor->FieldDefs().Count();
}

void TRecordWindow::Close()
{
    buffers_.clear();
    current_ = active_ = 0;
    bof_ = eof_ = true;
    count_ = -1;
    cursor_ = nullptr;
    width_ = 0;
}

// Anything below 1 is raised to 1, since Resync clamps to the range 0 to capacity_ - 1. While
// closed, only the number is stored, and the first fill after Open uses it.
void TRecordWindow::SetCapacity(int capacity)
{
    capacity = std::max(1, capacity);
    if (capacity == capacity_) return;
    const bool larger = capacity > capacity_;
    capacity_ = capacity;
    if (!cursor_) return;
    if (larger) grow();
    else shrink();
    checked();
}

// SetActive stores an index unchecked, so the range is tested here rather than assumed.
int TRecordWindow::RecNo() const
{
    if (buffers_.empty() || active_ < 0 || active_ >= int(buffers_.size())) return -1;
    return buffers_[active_].recNo;
}

// An inserted buffer has a default key that belongs to no row, so it must not take part in the
// comparison.
int TRecordWindow::IndexOf(const TRecordKey &key) const
{
    for (size_t i = 0; i < buffers_.size(); ++i)
        if (!buffers_[i].inserted && buffers_[i].key == key) return int(i);
    return -1;
}

qint64 TRecordWindow::RecordCount()
{
    if (count_ < 0) count_ = cursor_->RecordCount();
    return count_;
}

// ---- buffers ------------------------------------------------------------------------------------

TRecordBuffer TRecordWindow::blank() const
{
    TRecordBuffer b;
    b.values.assign(width_, QVariant());
    b.recNo = -1;
    b.inserted = true;
    return b;
}

// Row i gets the number firstRecNo + i, so the rows must be consecutive: three rows with
// firstRecNo 26 become 26, 27 and 28. Keys and values are moved out of the caller's rows.
std::vector<TRecordBuffer> TRecordWindow::buffersFrom(TCursorRows &&rows, int firstRecNo)
{
    std::vector<TRecordBuffer> buffers;
    buffers.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        buffers.push_back({std::move(rows[i].key), std::move(rows[i].values), firstRecNo + int(i), false});
    return buffers;
}

// The index is clamped, so a caller may pass one that lies past a short fetch: index 4 with 4 rows
// becomes 3. Without rows it is 0.
void TRecordWindow::setWindow(std::vector<TRecordBuffer> &&buffers, int current)
{
    buffers_ = std::move(buffers);
    current_ = active_ = buffers_.empty() ? 0 : std::clamp(current, 0, int(buffers_.size()) - 1);
}

void TRecordWindow::ClampCurrent()
{
    current_ = active_ = std::clamp(current_, 0, std::max(0, int(buffers_.size()) - 1));
    checked();
}

void TRecordWindow::checked() const { SHOAL_ASSERT_HOLDS(Check()); }

QString TRecordWindow::Check() const
{
    if (!cursor_) return buffers_.empty() ? QString() : QStringLiteral("closed with records");
    if (int(buffers_.size()) > capacity_) return QStringLiteral("more records than buffers");
    if (buffers_.empty()) return QString();
    if (current_ < 0 || current_ >= int(buffers_.size())) return QStringLiteral("current record outside the window");
    // 0 means that no numbered record was seen yet. The inserted record is skipped without
    // touching this, so the numbers 4, -1, 5 pass while 4, 6 do not.
    int previous = 0;
    for (size_t i = 0; i < buffers_.size(); ++i) {
        const TRecordBuffer &b = buffers_[i];
        if (b.inserted) {
            if (int(i) != current_) return QStringLiteral("inserted record not current");
            if (b.recNo != -1) return QStringLiteral("inserted record with a record number");
            continue;
        }
        if (int(b.values.size()) != width_) return QStringLiteral("record of the wrong width");
        if (previous && b.recNo != previous + 1)
            return QStringLiteral("record numbers not consecutive at %1").arg(i);
        previous = b.recNo;
    }
    return QString();
}

// ---- filling ------------------------------------------------------------------------------------

void TRecordWindow::FillFromFirst()
{
    TCursorRows rows = cursor_->First(capacity_);
    if (int(rows.size()) < capacity_) count_ = qint64(rows.size());  // all of them: counted
    setWindow(buffersFrom(std::move(rows), 1), 0);
    bof_ = true;
    // A fill lands on the first record, so Eof holds only if there is no record at all.
    eof_ = buffers_.empty();
    checked();
}

void TRecordWindow::FillFromLast()
{
    TCursorRows rows = cursor_->Last(capacity_);
    if (int(rows.size()) < capacity_) count_ = qint64(rows.size());  // all of them: counted
    const int fetched = int(rows.size());
    // The last row's number equals the row count: with 100 rows and 10 fetched, the first is 100 -
    // 10 + 1 = 91. A short fetch has already set count_, which spares the counting.
    const int firstRecNo = int(RecordCount()) - fetched + 1;
    setWindow(buffersFrom(std::move(rows), firstRecNo), fetched - 1);
    eof_ = true;
    bof_ = buffers_.empty();
    checked();
}

// Builds the window from two fetches: up to preferred rows before key, and the rest from key on.
// From yields the next row when key's own row is gone, so a different front key means failure.
// buffers_ is untouched until setWindow, which is what keeps the old window in that case.
bool TRecordWindow::Resync(const TRecordKey &key, int recNo, int preferred)
{
    preferred = std::clamp(preferred, 0, capacity_ - 1);
    TCursorRows rows = cursor_->Before(key, preferred, 0);
    TCursorRows from = cursor_->From(key, capacity_ - int(rows.size()));
    if (from.empty() || from.front().key != key) return false;
    // Near the end, show more of the records above rather than leave rows empty.
    const int missing = capacity_ - int(rows.size() + from.size());
    // More rows can lie above only if the first fetch got all it asked for. With capacity 10 and
    // preferred 4, four rows before and three from key leave 3 missing; three more come in above,
    // and key lands at index 7.
    if (missing > 0 && int(rows.size()) == preferred) {
        TCursorRows more = cursor_->Before(rows.empty() ? key : rows.front().key, missing, 0);
        rows.insert(rows.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    const int above = int(rows.size());
    rows.insert(rows.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    if (int(rows.size()) < capacity_) count_ = qint64(rows.size());  // both ends reached: all of them
    setWindow(buffersFrom(std::move(rows), recNo - above), above);
    bof_ = eof_ = false;
    checked();
    return true;
}

bool TRecordWindow::Resync(const TRecordKey &key, int preferred)
{
    return Resync(key, int(cursor_->CountBefore(key)) + 1, preferred);
}

void TRecordWindow::Refresh()
{
    if (buffers_.empty()) return FillFromFirst();
    const TRecordKey key = buffers_[current_].key;
    const int index = current_;
    // This number also suits the record after a vanished one: with the key's own row gone, the
    // same rows come before both.
    const int recNo = int(cursor_->CountBefore(key)) + 1;
    if (!Resync(key, recNo, index)) {
        // The current record is gone: the next one takes its place, else the last one.
        TCursorRows next = cursor_->From(key, 1);
        if (next.empty() || !Resync(next.front().key, recNo, index)) FillFromLast();
    }
}

// Fetches below the last keyed record first, and above the first one only if room remains. The
// inserted record has no key to fetch from, hence the searches for a keyed buffer.
void TRecordWindow::grow()
{
    if (buffers_.empty()) return FillFromFirst();
    auto keyed = [](const TRecordBuffer &b) { return !b.inserted; };
    auto last = std::find_if(buffers_.rbegin(), buffers_.rend(), keyed);
    if (last == buffers_.rend()) return;  // only the record being inserted
    const int need = capacity_ - int(buffers_.size());
    TCursorRows after = cursor_->After(last->key, need, 0);
    std::vector<TRecordBuffer> append = buffersFrom(std::move(after), last->recNo + 1);
    buffers_.insert(buffers_.end(), std::make_move_iterator(append.begin()), std::make_move_iterator(append.end()));
    const int missing = capacity_ - int(buffers_.size());
    // Searched for only now, because the insert above may have invalidated earlier iterators.
    auto first = std::find_if(buffers_.begin(), buffers_.end(), keyed);
    if (missing > 0 && first->recNo > 1) {
        TCursorRows above = cursor_->Before(first->key, missing, 0);
        const int firstRecNo = first->recNo - int(above.size());
        std::vector<TRecordBuffer> prepend = buffersFrom(std::move(above), firstRecNo);
        buffers_.insert(buffers_.begin(), std::make_move_iterator(prepend.begin()),
                        std::make_move_iterator(prepend.end()));
        // Records put in front shift the current one down by as many places.
        current_ += int(prepend.size());
    }
    active_ = current_;
}

// Drops from the bottom until the current record is the last, then from the top. With 5 records,
// current index 2 and capacity 2, two go from the bottom and one from the top, which leaves the
// current record at index 1.
void TRecordWindow::shrink()
{
    while (int(buffers_.size()) > capacity_) {
        if (current_ < int(buffers_.size()) - 1) {
            buffers_.pop_back();
        } else {
            buffers_.erase(buffers_.begin());
            --current_;
        }
    }
    active_ = current_;
}

// ---- moving -------------------------------------------------------------------------------------

void TRecordWindow::MoveTo(int index)
{
    current_ = active_ = index;
    bof_ = eof_ = false;
    checked();
}

// A move inside the window only changes the index. One past an edge fetches from that edge:
// adjoining rows are spliced in, while a jump that skips rows replaces the window. Bof or Eof is
// set when the move asked for more records than exist, so landing exactly on the last record
// leaves Eof false and the next step forward sets it.
TWindowMove TRecordWindow::MoveBy(int distance)
{
    if (distance == 0 || buffers_.empty()) {
        if (distance > 0) eof_ = true;
        if (distance < 0) bof_ = true;
        return {};
    }
    const int oldRecNo = buffers_[current_].recNo;
    const int target = current_ + distance;
    const int size = int(buffers_.size());

    if (target >= 0 && target < size) {
        MoveTo(target);
        return {TWindowMove::Scrolled, 0, distance};
    }

    // Beyond the window: the rows are fetched past its edge in the direction of the move.
    const bool forward = distance > 0;
    const TRecordBuffer &edge = forward ? buffers_.back() : buffers_.front();
    // Kept as a number because edge refers into buffers_, which the branches below change.
    const int edgeRecNo = edge.recNo;
    const int beyond = forward ? target - (size - 1) : -target;
    // At most one window of rows is fetched and the rest is skipped. With capacity 10, records 1
    // to 10 held and the last one current, a move by 25 gives beyond 25, count 10 and skip 15:
    // records 26 to 35 arrive and 35 becomes current.
    const int count = std::min(beyond, capacity_);
    const qint64 skip = beyond - count;
    TCursorRows rows = forward ? cursor_->After(edge.key, count, skip) : cursor_->Before(edge.key, count, skip);
    const int fetched = int(rows.size());
    TWindowMove move;
    if (skip > 0 && fetched < count) {
        // The end lies within the jump.
        if (forward) FillFromLast();
        else FillFromFirst();
        move.what = TWindowMove::Refilled;
    } else if (skip > 0) {
        // A window of its own, past the one shown.
        const int firstRecNo = forward ? edgeRecNo + int(skip) + 1 : edgeRecNo - int(skip) - fetched;
        setWindow(buffersFrom(std::move(rows), firstRecNo), forward ? fetched - 1 : 0);
        move.what = TWindowMove::Refilled;
    } else {
        // The rows come in at one end of the window and as many leave at the other.
        std::vector<TRecordBuffer> incoming = buffersFrom(std::move(rows), forward ? edgeRecNo + 1 : edgeRecNo - fetched);
        buffers_.insert(forward ? buffers_.end() : buffers_.begin(), std::make_move_iterator(incoming.begin()),
                        std::make_move_iterator(incoming.end()));
        // A window that was not full loses fewer rows than it takes in: 8 records plus 3 at
        // capacity 10 drop 1.
        const int dropped = std::max(0, int(buffers_.size()) - capacity_);
        if (forward) buffers_.erase(buffers_.begin(), buffers_.begin() + dropped);
        else buffers_.resize(buffers_.size() - dropped);
        current_ = active_ = forward ? int(buffers_.size()) - 1 : 0;
        move.what = TWindowMove::Scrolled;
        move.scrolled = forward ? dropped : -fetched;
    }
    const bool reachedEnd = fetched < count;
    bof_ = !forward && reachedEnd;
    eof_ = forward && reachedEnd;
    move.moved = buffers_.empty() ? 0 : buffers_[current_].recNo - oldRecNo;
    checked();
    return move;
}

TWindowMove TRecordWindow::MoveToRecNo(int recNo)
{
    recNo = std::max(1, recNo);
    for (size_t i = 0; i < buffers_.size(); ++i)
        if (buffers_[i].recNo == recNo) {
            MoveTo(int(i));
            return {TWindowMove::Scrolled, 0, 0};
        }
    // A jump: the record lands in the middle of a freshly fetched window. An offset costs as many
    // rows as it skips, so the second half of a counted table is reached from its end.
    const qint64 start = std::max(0, recNo - 1 - capacity_ / 2);
    // This way needs a known count and a window that ends inside the table. With 1000 rows,
    // capacity 10 and recNo 900, start is 894 and skip is 96; Last returns records 895 to 904, and
    // index 5 is record 900.
    if (count_ >= 0 && recNo > count_ / 2 && start + capacity_ <= count_) {
        const qint64 skip = count_ - (start + capacity_);
        TCursorRows rows = cursor_->Last(capacity_, skip);
        const int fetched = int(rows.size());
        setWindow(buffersFrom(std::move(rows), int(count_ - skip) - fetched + 1),
                  recNo - 1 - int(start) - (capacity_ - fetched));
        bof_ = eof_ = false;
    } else {
        TCursorRows rows = cursor_->At(start, capacity_);
        // A short fetch that did not begin at the first row ran off the end, so the window is
        // filled from there instead. If recNo lies past the last record, no buffer matches and the
        // last record stays current.
        if (rows.empty() || (int(rows.size()) < capacity_ && start > 0)) {
            FillFromLast();
            for (size_t i = 0; i < buffers_.size(); ++i)
                if (buffers_[i].recNo == recNo) current_ = active_ = int(i);
        } else {
            setWindow(buffersFrom(std::move(rows), int(start) + 1), recNo - 1 - int(start));
            bof_ = eof_ = false;
        }
    }
    checked();
    return {TWindowMove::Refilled, 0, 0};
}

// ---- new, removed and written records -----------------------------------------------------------

void TRecordWindow::InsertBlank()
{
    // The blank takes the current index and pushes the old current record down. If that overfills
    // the window, the bottom buffer goes, which cannot be the blank because a record follows it.
    buffers_.insert(buffers_.begin() + std::min(current_, int(buffers_.size())), blank());
    if (int(buffers_.size()) > capacity_) buffers_.pop_back();
    active_ = current_;
    bof_ = eof_ = false;
    checked();
}

void TRecordWindow::AppendBlank()
{
    // eof_ is tested first, so RecordCount, which may have to count the rows, is asked only when
    // the flag does not settle it.
    const bool atEnd = buffers_.empty() || (current_ == int(buffers_.size()) - 1 &&
                                            (eof_ || buffers_.back().recNo == RecordCount()));
    if (!atEnd) FillFromLast();
    buffers_.push_back(blank());
    // The top record gives way, so that the blank at the bottom stays.
    if (int(buffers_.size()) > capacity_) buffers_.erase(buffers_.begin());
    current_ = active_ = int(buffers_.size()) - 1;
    bof_ = false;
    eof_ = true;
    checked();
}

int TRecordWindow::DropInserted()
{
    // Saved before ClampCurrent, which lowers current_ when the blank was the last buffer. The
    // other records need no new numbers, as the blank had none of its own.
    const int index = current_;
    buffers_.erase(buffers_.begin() + current_);
    ClampCurrent();
    return index;
}

int TRecordWindow::RemoveCurrent()
{
    const int index = current_;
    buffers_.erase(buffers_.begin() + current_);
    // Removing 5 from 4, 5, 6, 7 leaves 4, 6, 7, and this makes it 4, 5, 6 again.
    for (size_t i = current_; i < buffers_.size(); ++i) --buffers_[i].recNo;
    if (count_ >= 0) --count_;
    ClampCurrent();
    return index;
}

void TRecordWindow::ResyncAfterRemoval(int index)
{
    // index is where the removed record stood: the record after it is there now, if there is one.
    // The current index stays inside the window whatever the fetches below do.
    current_ = active_ = std::clamp(index, 0, std::max(0, int(buffers_.size()) - 1));
    if (buffers_.empty()) return FillFromFirst();
    // One row is fetched, from below if possible, else from above. With 5, 6, 7 at capacity 3 and
    // 7 removed, the next row enters as the new 7 at index 2; if there is none, record 4 enters on
    // top and 6 becomes current.
    if (int(buffers_.size()) < capacity_) {
        TCursorRows after = cursor_->After(buffers_.back().key, 1, 0);
        if (!after.empty()) {
            const int recNo = buffers_.back().recNo + 1;
            buffers_.push_back({std::move(after.front().key), std::move(after.front().values), recNo, false});
        } else if (buffers_.front().recNo > 1) {
            TCursorRows above = cursor_->Before(buffers_.front().key, 1, 0);
            if (!above.empty()) {
                const int recNo = buffers_.front().recNo - 1;
                buffers_.insert(buffers_.begin(), {std::move(above.front().key), std::move(above.front().values), recNo, false});
                ++index;
            }
        }
    }
    current_ = active_ = std::min(index, int(buffers_.size()) - 1);
    bof_ = eof_ = false;
    checked();
}

void TRecordWindow::SetCurrentValues(const std::vector<QVariant> &values)
{
    buffers_.at(current_).values = values;
    checked();
}

TCommitPlace TRecordWindow::PutCommitted(TCursorRow &&row, bool added)
{
    TRecordBuffer &b = buffers_.at(current_);
    TCommitPlace place;
    // Has to be decided before the mark is cleared and the key is replaced below.
    place.moved = b.inserted || row.key != b.key;
    // After an insert the rows on screen stay where they were: the first other record keeps its row,
    // when the new record's place is on screen.
    if (b.inserted) {
        place.anchorIndex = current_ > 0 ? 0 : current_ + 1 < int(buffers_.size()) ? 1 : -1;
        // Read before the renumbering, so that PlaceCommitted gets the anchor's number from before
        // the insert.
        if (place.anchorIndex >= 0) place.anchorRecNo = buffers_[place.anchorIndex].recNo;
        // It takes the number of its place for now: one more than the record above it.
        b.inserted = false;
        // Between 4 and 5 the new record takes 5, and the old 5 and 6 become 6 and 7. At the top
        // of the window the record below gives the number, and alone in the window it gets 1.
        const int above = current_ > 0 ? buffers_[current_ - 1].recNo
                                        : (current_ + 1 < int(buffers_.size()) ? buffers_[current_ + 1].recNo - 1 : 0);
        for (size_t i = current_; i < buffers_.size(); ++i) buffers_[i].recNo = above + 1 + int(i - current_);
    }
    if (added && count_ >= 0) ++count_;
    b.key = std::move(row.key);
    b.values = std::move(row.values);  // as stored, which may differ in type from what was typed
    checked();
    return place;
}

void TRecordWindow::PlaceCommitted(const TCommitPlace &place)
{
    const TRecordKey key = buffers_.at(current_).key;
    const int recNo = int(cursor_->CountBefore(key)) + 1;
    int preferred = current_;
    if (place.anchorIndex >= 0) {
        // The new record before the anchor's place moves the anchor down by one.
        const int anchor = recNo <= place.anchorRecNo ? place.anchorRecNo + 1 : place.anchorRecNo;
        // The number of the window's first row if the anchor keeps its place. With anchor record 4
        // at index 0 and the new record in place 6, top is 4 and preferred becomes 2. A place
        // outside that window leaves preferred at the current index.
        const int top = std::max(1, anchor - place.anchorIndex);
        if (recNo >= top && recNo < top + capacity_) preferred = recNo - top;
    }
    // Resync fails when the cursor's order has no row with this key; the window then starts over
    // at the first record.
    if (!Resync(key, recNo, preferred)) FillFromFirst();
}
