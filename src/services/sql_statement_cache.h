#pragma once
// The page's statements kept prepared on their connection, so that a text sent again and again
// is parsed and authorized once. A statement is kept under its text and the authorizer's rules
// in force when it was prepared: what the authorizer refused or allowed was decided at that
// prepare, so a statement prepared under one set of rules is never run under another. Used by
// the connection's thread, or by the quick path while that thread is idle, never by both at once.
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "services/sql_values.h"

namespace quillharbor::services {

class StatementCache {
public:
    static constexpr std::size_t kDefaultCapacity = 64;
    // A longer text is prepared afresh each time: keeping it would hold its text and its
    // program for a statement that is rarely the same twice (large inserts of many rows).
    static constexpr std::size_t kMaxTextBytes = 16u * 1024u;

    // One statement and its placeholders, read once.
    struct Kept {
        Statement statement;
        Placeholders placeholders;
    };

    explicit StatementCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement kept for `text` under the authorizer's `rules`, out of the cache until it
    // is given back (so one run at a time holds it); null when none is kept.
    std::unique_ptr<Kept> take(std::string_view text, unsigned rules);

    // Resets the statement and clears its values (a value of one call, a password among them,
    // must not stay in memory with it), then keeps it as the most recently used; the least
    // recently used beyond the capacity is finalized.
    void give_back(std::string_view text, unsigned rules, std::unique_ptr<Kept> kept);

    // Finalizes every kept statement: before the database closes, and once the schema changed.
    void clear();

    std::size_t size() const { return entries_.size(); }

private:
    struct Key {
        std::string_view text;  // the entry's own text
        unsigned rules;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::string_view>{}(key.text) ^ (std::size_t{key.rules} * 0x9e3779b97f4a7c15u);
        }
    };
    struct Entry {
        std::string text;
        unsigned rules;
        std::unique_ptr<Kept> kept;
    };

    std::size_t capacity_;
    std::list<Entry> entries_;  // the most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

}  // namespace quillharbor::services
