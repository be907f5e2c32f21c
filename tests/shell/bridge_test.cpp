// Routing of the page's requests: the launch key and origin check, own commands, the
// permission list, service lookup, and answers from workers going back through the main
// thread's queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "commands/all_commands.h"
#include "support/arguments.h"
#include "lib.h"
#include "shell/bridge.h"
#include "services/store.h"
#include "support/worker_pool.h"
#include "test_files.h"

using namespace quillharbor;
using services::Json;
using services::Outcome;

namespace {

// The same launch key as the bridge is given; request builds every request with it unless a case
// supplies another.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOrigin(config::kPageOrigin);

// The main thread's queue: jobs posted from any thread wait until the test runs them.
class MainQueue {
public:
    // A posted job is queued under the lock and waiters are woken after unlocking. Nothing runs
    // until run_all, so a test can see that a worker's answer has not reached the page yet.
    shell::PostToMain poster() {
        return [this](std::function<void()> job) {
            {
                std::lock_guard lock(mutex_);
                jobs_.push_back(std::move(job));
            }
            posted_.notify_all();
        };
    }

    // Waits up to ten seconds for at least count jobs; false means the time ran out, so a stalled
    // worker fails the test instead of hanging it.
    bool wait_for_jobs(size_t count) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, std::chrono::seconds(10), [&] { return jobs_.size() >= count; });
    }

    size_t size() {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

    // Swaps the queue out under the lock and runs the jobs outside it, so a job may post again
    // without deadlock. Jobs posted during the run wait for the next call.
    void run_all() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

// One recorded invocation, including the thread it ran on, so tests can tell main-thread calls
// from worker calls.
struct Call {
    std::string command;
    Json args;
    std::string window;
    std::thread::id thread;
};

// A service that records its calls and answers with the command word and arguments.
class FakeService : public services::Service {
public:
    // Declares one command for each word, all with the given affinity and no declared arguments;
    // each handler answers with its word and the arguments object. With throw_on_invoke set, the
    // handler throws either before answering or just after, which checks that the bridge gives
    // exactly one answer either way.
    FakeService(std::string name, std::set<std::string> words, services::Affinity affinity = services::Affinity::worker) {
        declaration_.name = std::move(name);
        for (const auto& word : words) {
            declaration_.commands.emplace_back(
                word, std::vector<ArgDeclaration>{}, affinity,
                [word](FakeService& fake, const Args& args, services::Respond respond) {
                    if (fake.throw_text_ && !fake.answer_before_throw_) throw std::runtime_error(*fake.throw_text_);
                    respond(Outcome::success(Json{{"command", word}, {"args", args.object()}}));
                    if (fake.throw_text_) throw std::runtime_error(*fake.throw_text_);
                });
        }
    }

    const services::ServiceDeclaration& declaration() const override { return declaration_; }

    // Records the call under its own lock, because worker threads call this, then leaves running
    // the declared handler to the base Service::invoke.
    void invoke(const services::ServiceCommand& command, const services::Invocation& call,
                services::Respond respond) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({call.command, call.args, call.window, std::this_thread::get_id()});
        }
        Service::invoke(command, call, std::move(respond));
    }

    // Returns a copy made under the lock, so tests can read it while workers may still record.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void throw_on_invoke(std::string text, bool answer_first) {
        throw_text_ = std::move(text);
        answer_before_throw_ = answer_first;
    }

private:
    services::ServiceDeclaration declaration_;
    std::optional<std::string> throw_text_;
    bool answer_before_throw_ = false;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Collects the answers a request gets, and on which thread.
struct Answers {
    std::vector<Outcome> outcomes;
    std::vector<std::thread::id> threads;

    services::Respond respond() {
        return [this](Outcome outcome) {
            outcomes.push_back(std::move(outcome));
            threads.push_back(std::this_thread::get_id());
        };
    }
};

class BridgeTest : public ::testing::Test {
protected:
    // The own-command handler records every name it is offered but accepts only known_command.
    // Returning false tells the bridge the name is not its own, and the bridge then answers not
    // found.
    BridgeTest() : bridge_(kKey, kOrigin, config::permission_list(), *pool_, queue_.poster()) {
        bridge_.set_own_command_handler([this](const std::string& name, const Json& args, services::Respond respond) {
            own_calls_.push_back({name, args, {}, std::this_thread::get_id()});
            if (name != "known_command") return false;
            respond(Outcome::success("own answer"));
            return true;
        });
    }

    // A request with the correct key and origin, from the main window unless one is given.
    shell::BridgeRequest request(std::string name, Json args = Json::object(), std::string window = "main") {
        return {std::move(name), std::move(args), kKey, kOrigin, std::move(window)};
    }

    // Sends a request and expects one immediate failure with exactly `error`.
    void expect_failure(shell::BridgeRequest req, const std::string& error) {
        Answers answers;
        bridge_.handle(std::move(req), answers.respond());
        // Exactly one answer must already be there when handle returns, so no worker or queued job
        // took part.
        ASSERT_EQ(answers.outcomes.size(), 1u);
        EXPECT_FALSE(answers.outcomes[0].ok);
        EXPECT_EQ(answers.outcomes[0].error, error);
    }

    // As in the application, the workers finish before the bridge and its services go.
    ~BridgeTest() override { pool_.reset(); }

    MainQueue queue_;
    // Declared before bridge_, so *pool_ and the queue's poster exist when bridge_ is built from
    // them.
    std::unique_ptr<WorkerPool> pool_ = std::make_unique<WorkerPool>(2);
    shell::Bridge bridge_;
    std::vector<Call> own_calls_;
};

// The key must match exactly, so empty, wrong, one character short, one extra and zeros of the
// same length are all refused. The origin must equal kOrigin, so a longer host, an empty origin
// and "null" fail. The refusal comes before any lookup: no handler or service is called and
// nothing is queued.
TEST_F(BridgeTest, RequestsWithoutTheLaunchKeyOrFromAnotherOriginReachNothing) {
    auto sql = std::make_shared<FakeService>("sql", std::set<std::string>{"load"}, services::Affinity::main);
    bridge_.add_service(sql);
    struct Case {
        std::string name;
        std::string key;
        std::string origin;
    };
    const Case cases[] = {
        {"known_command", "", kOrigin},
        {"known_command", "wrong", kOrigin},
        {"known_command", kKey.substr(0, kKey.size() - 1), kOrigin},
        {"known_command", kKey + "0", kOrigin},
        {"known_command", std::string(kKey.size(), '0'), kOrigin},
        {"plugin:sql|load", "", kOrigin},
        {"plugin:sql|load", "wrong", kOrigin},
        {"known_command", kKey, "https://example.com"},
        {"known_command", kKey, kOrigin + ".evil.example"},
        {"known_command", kKey, ""},
        {"plugin:sql|load", kKey, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " key=\"" + c.key + "\" origin=\"" + c.origin + '"');
        Answers answers;
        bridge_.handle({c.name, Json::object(), c.key, c.origin, "main"}, answers.respond());
        ASSERT_EQ(answers.outcomes.size(), 1u);
        EXPECT_FALSE(answers.outcomes[0].ok);
        // rfind with position 0 only tests for a prefix: the error must begin with "Command <name>
        // refused".
        EXPECT_EQ(answers.outcomes[0].error.rfind("Command " + c.name + " refused", 0), 0u)
            << answers.outcomes[0].error;
    }
    EXPECT_TRUE(own_calls_.empty());
    EXPECT_TRUE(sql->calls().empty());
    EXPECT_EQ(queue_.size(), 0u);
}

TEST_F(BridgeTest, OwnCommandsGoToTheHandlerWithoutPermissionCheck) {
    Answers answers;
    // Sent from the "other" window yet answered, so the window plays no part for own commands.
    bridge_.handle(request("known_command", Json{{"path", "/x"}}, "other"), answers.respond());
    ASSERT_EQ(answers.outcomes.size(), 1u);
    EXPECT_TRUE(answers.outcomes[0].ok);
    EXPECT_EQ(answers.outcomes[0].value, "own answer");
    ASSERT_EQ(own_calls_.size(), 1u);
    EXPECT_EQ(own_calls_[0].command, "known_command");
    EXPECT_EQ(own_calls_[0].args, (Json{{"path", "/x"}}));

    expect_failure(request("unknown_command"), "Command unknown_command not found");
    // Anything without the service prefix is an own command name, even if it looks like one.
    expect_failure(request("Plugin:sql|load"), "Command Plugin:sql|load not found");
    expect_failure(request("sql|load"), "Command sql|load not found");
    // All four names reached the handler, so the bridge asks it first and answers not found only
    // after it declines.
    ASSERT_EQ(own_calls_.size(), 4u);
    EXPECT_EQ(own_calls_[3].command, "sql|load");
}

// A bridge with no handler set answers not found even for get_data_directory, a real command name.
TEST_F(BridgeTest, WithoutOwnCommandHandlerEveryOwnNameIsNotFound) {
    shell::Bridge bare(kKey, kOrigin, config::permission_list(), *pool_, queue_.poster());
    Answers answers;
    bare.handle(request("get_data_directory"), answers.respond());
    ASSERT_EQ(answers.outcomes.size(), 1u);
    EXPECT_EQ(answers.outcomes[0].error, "Command get_data_directory not found");
}

TEST_F(BridgeTest, RealCommandTableBehindTheBridge) {
    DataDirectoryState data{"/qh-missing/current", "/qh-missing/default"};
    bridge_.set_own_command_handler([&data](const std::string& name, const Json& args, services::Respond respond) {
        commands::CommandContext context{data, nullptr};
        auto outcome = commands::dispatch_command(commands::program_registry(), name, args, context);
        if (!outcome) return false;
        respond(std::move(*outcome));
        return true;
    });
    // The registry matches names by exact case, so read_Backup_file is not found.
    expect_failure(request("read_Backup_file", Json{{"path", "/x"}}), "Command read_Backup_file not found");
    // A missing required argument is reported with both the argument and the command named.
    expect_failure(request("write_backup_file"),
                   "invalid args `path` for command `write_backup_file`: command write_backup_file missing required "
                   "key path");
    // Own commands are not in the permission list and still work from the page.
    expect_failure(request("set_reminder_attention", Json{{"active", true}}), "找不到主窗口");
}

// The permission list grants by service, word and window: process|restart but not exit, no word of
// log, and sql|load only from main. Names with an empty part or an extra segment are refused the
// same way. None of the fakes is called, so this check comes before the service lookup.
TEST_F(BridgeTest, ServiceCommandsOutsideThePermissionListAreRefused) {
    auto process = std::make_shared<FakeService>("process", std::set<std::string>{"exit", "restart"},
                                                 services::Affinity::main);
    auto sql = std::make_shared<FakeService>("sql", std::set<std::string>{"load"}, services::Affinity::main);
    auto log = std::make_shared<FakeService>("log", std::set<std::string>{"log"}, services::Affinity::main);
    bridge_.add_service(process);
    bridge_.add_service(sql);
    bridge_.add_service(log);
    struct Case {
        std::string name;
        std::string window;
    };
    const Case cases[] = {
        {"plugin:process|exit", "main"},
        {"plugin:log|log", "main"},
        {"plugin:sql|load", "other"},
        {"plugin:sql|load", ""},
        {"plugin:sql|drop", "main"},
        {"plugin:sql", "main"},
        {"plugin:|load", "main"},
        {"plugin:", "main"},
        {"plugin:sql|load|x", "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " from " + c.window);
        expect_failure(request(c.name, Json::object(), c.window), "Command " + c.name + " not allowed by ACL");
    }
    EXPECT_TRUE(process->calls().empty());
    EXPECT_TRUE(sql->calls().empty());
    EXPECT_TRUE(log->calls().empty());
    EXPECT_TRUE(own_calls_.empty());
    EXPECT_EQ(queue_.size(), 0u);

    // The same services answer a granted word.
    Answers answers;
    // process is a main-affinity service, so the granted restart is invoked and answered while
    // handle runs.
    bridge_.handle(request("plugin:process|restart"), answers.respond());
    queue_.run_all();
    ASSERT_EQ(answers.outcomes.size(), 1u);
    EXPECT_TRUE(answers.outcomes[0].ok);
    EXPECT_EQ(process->calls().size(), 1u);
}

// A granted name answers not found when no service is added, and also when sql does not declare
// load; nothing is called or queued.
TEST_F(BridgeTest, GrantedCommandWithoutImplementationIsNotFound) {
    expect_failure(request("plugin:sql|load"), "Command plugin:sql|load not found");

    auto sql = std::make_shared<FakeService>("sql", std::set<std::string>{"execute", "select"});
    bridge_.add_service(sql);
    expect_failure(request("plugin:sql|load"), "Command plugin:sql|load not found");
    EXPECT_TRUE(sql->calls().empty());
    EXPECT_EQ(queue_.size(), 0u);
}

// add_service throws logic_error naming the full command when a service word is already taken.
TEST_F(BridgeTest, ACommandTwoServicesDeclareIsRefusedWithItsName) {
    bridge_.add_service(std::make_shared<FakeService>("sql", std::set<std::string>{"load"}));
    try {
        bridge_.add_service(std::make_shared<FakeService>("sql", std::set<std::string>{"load"}));
        // Reached only if the second add_service did not throw.
        ADD_FAILURE() << "the second declaration of plugin:sql|load was accepted";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "command plugin:sql|load is declared twice");
    }
}

// The default worker affinity runs the service on a pool thread, and its answer waits in the main
// queue.
TEST_F(BridgeTest, WorkerServiceAnswersThroughTheMainQueue) {
    auto sql = std::make_shared<FakeService>("sql", std::set<std::string>{"select"});
    bridge_.add_service(sql);
    Answers answers;
    const Json args = {{"db", "sqlite:quillharbor.db"}, {"query", "SELECT 1"}, {"values", Json::array()}};
    bridge_.handle(request("plugin:sql|select", args), answers.respond());

    ASSERT_TRUE(queue_.wait_for_jobs(1)) << "the worker never posted its answer";
    // The service has answered, but the page hears nothing until the main thread runs the job.
    EXPECT_TRUE(answers.outcomes.empty());
    const auto calls = sql->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The call ran on a pool thread, not the test thread.
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[0].command, "select");
    EXPECT_EQ(calls[0].args, args);
    EXPECT_EQ(calls[0].window, "main");

    queue_.run_all();
    ASSERT_EQ(answers.outcomes.size(), 1u);
    EXPECT_TRUE(answers.outcomes[0].ok);
    EXPECT_EQ(answers.outcomes[0].value, (Json{{"command", "select"}, {"args", args}}));
    // After run_all the answer arrives on the test thread.
    EXPECT_EQ(answers.threads[0], std::this_thread::get_id());
}

TEST_F(BridgeTest, WorkerServiceThatThrowsStillAnswersOnce) {
    struct Case {
        bool answer_first;
        bool ok;
    };
    // A throw before answering becomes a failure carrying the exception text. A throw after
    // answering leaves the earlier success as the only answer.
    const Case cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer_first ? "throws after answering" : "throws before answering");
        // A fresh one-thread pool and bridge for each case, so resetting the pool ends with this
        // case's job done and its answers posted.
        auto pool = std::make_unique<WorkerPool>(1);
        shell::Bridge bridge(kKey, kOrigin, config::permission_list(), *pool, queue_.poster());
        auto sql = std::make_shared<FakeService>("sql", std::set<std::string>{"execute"});
        sql->throw_on_invoke("database is locked", c.answer_first);
        bridge.add_service(sql);
        Answers answers;
        bridge.handle(request("plugin:sql|execute"), answers.respond());
        // Once the worker is done, every answer it would give has been posted.
        pool.reset();
        queue_.run_all();
        ASSERT_EQ(answers.outcomes.size(), 1u);
        EXPECT_EQ(answers.outcomes[0].ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(answers.outcomes[0].error, "database is locked");
        }
    }
}

// Main affinity: invoked on the calling thread and answered before handle returns, with nothing
// queued.
TEST_F(BridgeTest, MainServiceIsInvokedSynchronouslyAndAnswersInPlace) {
    auto dialog = std::make_shared<FakeService>("dialog", std::set<std::string>{"confirm"}, services::Affinity::main);
    bridge_.add_service(dialog);
    Answers answers;
    bridge_.handle(request("plugin:dialog|confirm", Json{{"message", "删除？"}}), answers.respond());
    const auto calls = dialog->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[0].args, (Json{{"message", "删除？"}}));
    ASSERT_EQ(answers.outcomes.size(), 1u);
    EXPECT_TRUE(answers.outcomes[0].ok);
    EXPECT_EQ(queue_.size(), 0u);
}

// A main-thread service that hands its work to a thread of its own (as the SQL connections
// do) answers from there; the answer must reach the page through the main loop.
TEST_F(BridgeTest, AnswerFromAServiceThreadTravelsThroughTheMainQueue) {
    struct ThreadedService : services::Service {
        const services::ServiceDeclaration& declaration() const override {
            // Static, because declaration returns a reference that must outlive the call.
            static const services::ServiceDeclaration declared{
                "sql", {{"select", {}, services::Affinity::own_thread,
                         [](ThreadedService&, const Args&, services::Respond respond) {
                             std::thread([respond] { respond(Outcome::success(Json::array())); }).join();
                         }}}};
            return declared;
        }
    };
    bridge_.add_service(std::make_shared<ThreadedService>());
    Answers answers;
    bridge_.handle(request("plugin:sql|select", Json::object()), answers.respond());
    // The service's thread was joined before handle returned, yet the answer is not delivered in
    // place; the bridge posted it to the queue instead.
    EXPECT_TRUE(answers.outcomes.empty());
    ASSERT_EQ(queue_.size(), 1u);
    queue_.run_all();
    ASSERT_EQ(answers.outcomes.size(), 1u);
    EXPECT_TRUE(answers.outcomes[0].ok);
}

// Null, arrays, a string, a number and a boolean all reach the handlers as an empty object, for
// main, worker and own commands alike.
TEST_F(BridgeTest, ArgumentsThatAreNotAnObjectArriveAsAnEmptyObject) {
    auto dialog = std::make_shared<FakeService>("dialog", std::set<std::string>{"open"}, services::Affinity::main);
    auto sql = std::make_shared<FakeService>("sql", std::set<std::string>{"load"});
    bridge_.add_service(dialog);
    bridge_.add_service(sql);
    const Json values[] = {nullptr, Json::array({1, 2}), "text", 5, true, Json::array()};
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump());
        Answers answers;
        bridge_.handle(request("plugin:dialog|open", value), answers.respond());
        bridge_.handle(request("plugin:sql|load", value), answers.respond());
        bridge_.handle(request("known_command", value), answers.respond());
        // Only the worker sql call posts a job; dialog and known_command answer in place.
        ASSERT_TRUE(queue_.wait_for_jobs(1));
        queue_.run_all();
        EXPECT_EQ(answers.outcomes.size(), 3u);
    }
    // Each recorder saw one call per value, every one with an empty object.
    for (const auto& calls : {dialog->calls(), sql->calls(), own_calls_}) {
        ASSERT_EQ(calls.size(), std::size(values));
        for (const auto& call : calls) EXPECT_EQ(call.args, Json::object());
    }
}

}  // namespace

namespace {

// A quick double click on a setting sends two writes of one key; the store must apply them
// in the order sent whatever the worker threads do. A service whose calls take uneven time
// shows whether the bridge keeps that order.
TEST_F(BridgeTest, SerialCommandsRunOneAtATimeInTheOrderSent) {
    // running counts the set calls in progress, and a call that starts while another is running
    // sets overlapped. The sleep of (n*7919)%500 microseconds gives calls uneven lengths, for
    // example 419 for n=1 and 338 for n=2, so calls running side by side would finish out of
    // order.
    struct Recorder : services::Service {
        explicit Recorder(services::Affinity affinity)
            : declared{"store", {{"set", {}, affinity, [](Recorder& recorder, const Args& args, services::Respond respond) {
                                      recorder.set(args.value("n").get<int>(), std::move(respond));
                                  }}}} {}
        const services::ServiceDeclaration& declaration() const override { return declared; }
        void set(int n, services::Respond respond) {
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds((n * 7919) % 500));
            {
                std::lock_guard lock(mutex);
                order.push_back(n);
            }
            running.fetch_sub(1);
            respond(Outcome::success());
        }
        services::ServiceDeclaration declared;
        std::mutex mutex;
        std::vector<int> order;
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
    };
    constexpr int kCalls = 200;
    // The same 200 calls run twice. Serial must keep the order sent with no overlap. Worker, on a
    // four-thread pool, is expected to overlap, which shows the check can detect overlap at all.
    for (const auto affinity : {services::Affinity::serial, services::Affinity::worker}) {
        auto recorder = std::make_shared<Recorder>(affinity);
        auto pool = std::make_unique<WorkerPool>(4);
        shell::Bridge bridge(kKey, kOrigin, config::permission_list(), *pool, queue_.poster());
        bridge.add_service(recorder);
        Answers answers;
        for (int i = 0; i < kCalls; ++i) {
            bridge.handle(request("plugin:store|set", Json{{"n", i}}), answers.respond());
        }
        // All 200 answers must be posted before any is run.
        ASSERT_TRUE(queue_.wait_for_jobs(kCalls));
        queue_.run_all();
        ASSERT_EQ(answers.outcomes.size(), static_cast<std::size_t>(kCalls));
        std::vector<int> sent(kCalls);
        for (int i = 0; i < kCalls; ++i) sent[i] = i;
        if (affinity == services::Affinity::serial) {
            EXPECT_EQ(recorder->order, sent);
            EXPECT_FALSE(recorder->overlapped);
        } else {
            // The pool runs them side by side, which is why the store must not use it.
            EXPECT_TRUE(recorder->overlapped);
        }
    }
    // Every command of the key-value store runs that way.
    for (const auto& command : services::store_declaration().commands) {
        // Reads the real store's declaration, so a store command set to any other affinity fails
        // here.
        EXPECT_EQ(command.affinity, services::Affinity::serial) << command.word;
    }
}

}  // namespace

namespace {

// A page without the launch key must not be able to crash the core with one message: the
// request's text is bounded before anything recursive touches it.
TEST(BridgeMessage, HostileTextIsRefusedAsMalformedAndOrdinaryTextParses) {
    // depth opening characters followed by as many closing ones; nested(2, '[', ']') gives "[[]]".
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    struct Case {
        const char* label;
        std::string payload;
        bool ok;
    };
    // The args nested kMaxRequestDepth - 1 deep, together with the enclosing request object, sit
    // exactly at the limit. Brackets inside a string must not count toward depth. Too deep,
    // unclosed, unparsable and wrongly shaped requests all give the same single error text.
    const Case cases[] = {
        {"ordinary", R"({"name":"get_data_directory","args":{},"key":"k"})", true},
        {"args nested to the limit",
         R"({"name":"x","args":)" + nested(shell::kMaxRequestDepth - 1, '[', ']') + "}", true},
        {"brackets inside strings do not count",
         R"({"name":"x","args":{"text":")" + std::string(100000, '[') + R"("}})", true},
        {"arrays 100,000 deep", R"({"name":"x","args":)" + nested(100000, '[', ']') + "}", false},
        {"objects nested too deep", R"({"name":"x","args":)" + [] {
             std::string text;
             for (int i = 0; i < 5000; ++i) text += R"({"a":)";
             return text + "1" + std::string(5000, '}');
         }() + "}", false},
        {"unclosed nesting", R"({"name":"x","args":)" + std::string(200000, '['), false},
        {"not JSON", "{name", false},
        {"no name", R"({"args":{}})", false},
        {"name not text", R"({"name":5})", false},
        {"not an object", R"(["get_data_directory"])", false},
    };
    for (const auto& c : cases) {
        auto parsed = shell::parse_bridge_message(c.payload);
        EXPECT_EQ(parsed.ok(), c.ok) << c.label;
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error(), "malformed bridge request") << c.label;
        }
    }
    // The key field is read as it was sent, alongside name and args.
    auto parsed = shell::parse_bridge_message(R"({"name":"n","args":{"a":[1]},"key":"k"})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->name, "n");
    EXPECT_EQ(parsed->args, (Json{{"a", {1}}}));
    EXPECT_EQ(parsed->key, "k");
}

// An argument of the one-key form {"__bytes__": text} is decoded from base64 while parsing.
// Padding may appear only at the end, the length must be complete (so "AQL" is refused), and the
// value must be a string. Any decoding error makes the whole request malformed.
TEST(BridgeMessage, BytesSentAsBase64ArriveAsTheBytesTheDecoderReads) {
    struct Case {
        const char* label;
        std::string bytes;  // the argument's JSON
        std::optional<std::vector<std::uint8_t>> decoded;  // nullopt: malformed
    };
    const std::vector<Case> cases = {
        {"three bytes", R"({"__bytes__":"AQL/"})", std::vector<std::uint8_t>{1, 2, 255}},
        {"padded", R"({"__bytes__":"AAE="})", std::vector<std::uint8_t>{0, 1}},
        {"empty", R"({"__bytes__":""})", std::vector<std::uint8_t>{}},
        {"not base64", R"({"__bytes__":"A*B="})", std::nullopt},
        {"text after the padding", R"({"__bytes__":"AAE=AAE="})", std::nullopt},
        {"cut short", R"({"__bytes__":"AQL"})", std::nullopt},
        {"not text", R"({"__bytes__":[1,2]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto parsed = shell::parse_bridge_message(R"({"name":"save_report_export","args":{"path":"/r.pdf","bytes":)" +
                                                  c.bytes + "}}");
        ASSERT_EQ(parsed.ok(), c.decoded.has_value());
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error(), "malformed bridge request");
            continue;
        }
        // Args reads the decoded bytes and the untouched path from the parsed arguments.
        const Args args("save_report_export", parsed->args);
        auto bytes = args.bytes("bytes");
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, *c.decoded);
        EXPECT_EQ(*args.text("path"), "/r.pdf");
    }

    // Only an argument that is the one-key form is bytes; the rest stays as the page sent it.
    auto parsed = shell::parse_bridge_message(
        R"({"name":"n","args":{"a":{"__bytes__":"AQ==","b":1},"c":[{"__bytes__":"AQ=="}],"d":[1,2]}})");
    ASSERT_TRUE(parsed.ok());
    // An extra key keeps "a" as an ordinary object, and the one-key form inside an array element
    // stays an object too.
    EXPECT_EQ(parsed->args["a"], (Json{{"__bytes__", "AQ=="}, {"b", 1}}));
    EXPECT_TRUE(parsed->args["c"][0].is_object());
    const Args args("n", parsed->args);
    // An array of numbers also reads as bytes, while an array of objects does not.
    EXPECT_EQ(*args.bytes("d"), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(args.bytes("c"));
}

}  // namespace
