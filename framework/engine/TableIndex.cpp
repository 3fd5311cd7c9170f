#include "TableIndex.h"

TTableIndex::TTableIndex(TAlias alias, TKeyIndexQueries queries, std::function<void()> tell)
    : alias_(std::move(alias)), queries_(std::move(queries)), tell_(std::move(tell))
{
}

TTableIndex::~TTableIndex() = default;  // each builder interrupts its build and waits for its thread

void TTableIndex::Start()
{
    if (builder_ || index_) return;
    stale_ = false;
    builder_ = std::make_unique<TKeyIndexBuilder>(alias_, queries_, tell_);
}

const TKeyIndex *TTableIndex::Take()
{
    if (index_) return &*index_;
    if (!builder_ || !builder_->Done()) return nullptr;
    if (stale_) {  // it may have missed our writes: once more, now that it has ended
        builder_.reset();
        Start();
        return nullptr;
    }
    index_ = builder_->Wait();
    builder_.reset();
    // Its last word may still be on its way, and is dropped with it: told from here instead. Told
    // twice does no harm.
    if (index_) tell_();
    return index_ ? &*index_ : nullptr;
}

void TTableIndex::Drop()
{
    index_.reset();
    // A build under way may be in the middle of a count of millions of rows: interrupted, and let go
    // once it has ended.
    if (builder_) {
        builder_->Abandon();
        abandoned_.push_back(std::move(builder_));
    }
    std::erase_if(abandoned_, [](const auto &builder) { return builder->Done(); });
}

void TTableIndex::OwnWrite(const TRecordKey *removed, const TRecordKey *added)
{
    // A build under way may not see this write: it is built again once it has ended, rather than at
    // every write of a series (each new build would count the whole table again).
    if (builder_) stale_ = true;
    if (!index_) return;
    if ((removed && !index_->Removed(*removed)) || (added && !index_->Inserted(*added))) {
        Drop();
        Start();
    }
}
