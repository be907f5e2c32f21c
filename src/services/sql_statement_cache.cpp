#include "services/sql_statement_cache.h"

#include <sqlite3.h>

namespace quillharbor::services {

std::unique_ptr<StatementCache::Kept> StatementCache::take(std::string_view text, unsigned rules) {
    auto found = index_.find(Key{text, rules});
    if (found == index_.end()) return nullptr;
    auto entry = found->second;
    index_.erase(found);
    std::unique_ptr<Kept> kept = std::move(entry->kept);
    entries_.erase(entry);
    return kept;
}

void StatementCache::give_back(std::string_view text, unsigned rules, std::unique_ptr<Kept> kept) {
    if (!kept || kept->statement.handle == nullptr) return;
    // A statement left unreset holds its read transaction (the page would see old rows and the
    // log could not be checkpointed) and keeps an interrupt from clearing.
    sqlite3_reset(kept->statement.handle);
    sqlite3_clear_bindings(kept->statement.handle);
    // The steps count on across runs otherwise, and the progress handler (the quick path's
    // bounds) would meet a short statement at some run of the many; kept, it is checked where
    // a freshly prepared one would be.
    sqlite3_stmt_status(kept->statement.handle, SQLITE_STMTSTATUS_VM_STEP, 1);
    if (capacity_ == 0 || text.size() > kMaxTextBytes) return;
    if (auto found = index_.find(Key{text, rules}); found != index_.end()) {
        // Kept meanwhile by another run of the same text: the one given back goes.
        entries_.splice(entries_.begin(), entries_, found->second);
        return;
    }
    entries_.push_front(Entry{std::string(text), rules, std::move(kept)});
    index_.emplace(Key{entries_.front().text, rules}, entries_.begin());
    while (entries_.size() > capacity_) {
        index_.erase(Key{entries_.back().text, entries_.back().rules});
        entries_.pop_back();
    }
}

void StatementCache::clear() {
    index_.clear();
    entries_.clear();
}

}  // namespace quillharbor::services
