#pragma once
// Calls the SQL service the way the bridge does and waits for its answers.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_files.h"

#include "services/sql.h"
#include "bridge/streamed_answer.h"

namespace sqltest {

using quillharbor::services::Invocation;
using quillharbor::services::Json;
using quillharbor::services::Outcome;
using quillharbor::services::SqlService;

// The page reads every integer alike; the parser keeps non-negative ones apart as unsigned.
inline void as_signed(Json& value) {
    if (value.is_number_unsigned()) {
        value = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_structured()) {
        for (auto& item : value) as_signed(item);
    }
}

// Rows sent as tables, as the page's bridge puts them back: one object per row, keys in column order.
inline Json rows_of_tables(const Json& tables) {
    Json rows = Json::array();
    for (const auto& table : tables) {
        const Json& columns = table.at("columns");
        for (const auto& values : table.at("rows")) {
            Json row = Json::object();
            for (std::size_t k = 0; k < columns.size(); ++k) row[columns[k].get<std::string>()] = values.at(k);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// One answer that may arrive on another thread.
class Answer {
public:
    void set(Outcome outcome) {
        // Rows come as JSON text; the tests look at them as a tree.
        if (outcome.has_text()) {
            outcome.value = Json::parse(outcome.json_text);
            if (outcome.tables) outcome.value = rows_of_tables(outcome.value);
            as_signed(outcome.value);
        }
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            outcome_ = std::move(outcome);
            answered_on_ = std::this_thread::get_id();
        }
        done_.notify_all();
    }

    Outcome wait() {
        std::unique_lock lock(mutex_);
        // Only a lost answer should reach this bound: a statement that builds a 100 MB value
        // takes tens of seconds under the sanitizers on a busy machine.
        const bool arrived = done_.wait_for(lock, std::chrono::seconds(120), [this] { return calls_ > 0; });
        if (!arrived) return Outcome::failure("<no answer within 120 s>");
        EXPECT_EQ(calls_, 1) << "answered more than once";
        if (outcome_.is_streamed()) {
            // Kept, so that a test can tell a streamed answer from one message.
            Outcome read = read_stream(*outcome_.stream);
            read.stream = outcome_.stream;
            return read;
        }
        return outcome_;
    }

    // Whether the answer is already there.
    bool arrived() {
        std::lock_guard lock(mutex_);
        return calls_ > 0;
    }

    // The thread that gave the answer; call after wait().
    std::thread::id answered_on() {
        std::lock_guard lock(mutex_);
        return answered_on_;
    }

    // A streamed answer read to its end as the page reads it: the envelope, or the failure.
    static Outcome read_stream(quillharbor::services::StreamedAnswer& stream) {
        // As the side door does when the page comes for it.
        stream.fetched();
        std::string text;
        char piece[8192];
        for (;;) {
            auto read = stream.read(text.size(), piece, sizeof piece, {});
            if (!read) return Outcome::failure(stream.failure().value_or("<broke off>"));
            if (*read == 0) break;
            text.append(piece, *read);
        }
        Json envelope = Json::parse(text);
        as_signed(envelope);
        return Outcome::success(rows_of_tables(envelope.at("tables")));
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int calls_ = 0;
    Outcome outcome_;
    std::thread::id answered_on_;
};

inline std::shared_ptr<Answer> send(SqlService& service, const std::string& command, Json args) {
    auto answer = std::make_shared<Answer>();
    service.invoke(Invocation{command, std::move(args), "main"}, [answer](Outcome outcome) { answer->set(std::move(outcome)); });
    return answer;
}

inline Outcome call(SqlService& service, const std::string& command, Json args) {
    return send(service, command, std::move(args))->wait();
}

// A handle on one connection string, as the page's wrapper keeps it.
class Db {
public:
    Db(SqlService& service, std::string url) : service_(service), url_(std::move(url)) {}

    const std::string& url() const { return url_; }

    Outcome load() { return call(service_, "load", {{"db", url_}}); }
    Outcome execute(const std::string& query, Json values = Json::array()) {
        return call(service_, "execute", {{"db", url_}, {"query", query}, {"values", std::move(values)}});
    }
    Outcome select(const std::string& query, Json values = Json::array()) {
        return call(service_, "select", {{"db", url_}, {"query", query}, {"values", std::move(values)}});
    }

    // The value of a statement that must succeed.
    Json ok_execute(const std::string& query, Json values = Json::array()) {
        Outcome outcome = execute(query, std::move(values));
        EXPECT_TRUE(outcome.ok) << query << ": " << outcome.error;
        return outcome.value;
    }
    Json ok_select(const std::string& query, Json values = Json::array()) {
        Outcome outcome = select(query, std::move(values));
        EXPECT_TRUE(outcome.ok) << query << ": " << outcome.error;
        return outcome.value;
    }

private:
    SqlService& service_;
    std::string url_;
};

// Polls a condition that another thread brings about, for at most 20 s.
inline bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A private folder for one test's database files.
using testfiles::TempFolder;

}  // namespace sqltest
