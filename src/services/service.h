#pragma once
// The contract between the bridge and a platform service. The bridge has already checked the
// permission list when a service sees a call.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillharbor::services {

using Json = nlohmann::ordered_json;

// What a command answers: a JSON value, or a plain text that rejects the page's promise.
struct Outcome {
    bool ok = true;
    Json value;
    std::string error;

    static Outcome success(Json value = nullptr) { return Outcome{true, std::move(value), {}}; }
    static Outcome failure(std::string error) { return Outcome{false, nullptr, std::move(error)}; }
};

// Answers one call exactly once. Safe to call from any thread: the bridge moves the answer
// to the main thread before it reaches the page.
using Respond = std::function<void(Outcome)>;

struct Invocation {
    std::string command;    // the command word, e.g. "load"
    Json args;              // always an object
    std::string window;     // label of the calling window
};

enum class Affinity {
    worker,  // run on the shared worker pool (the default)
    main,    // run on the main thread; the service answers when it is done (dialogs)
};

class Service {
public:
    virtual ~Service() = default;

    // The service's name in bridge names: "plugin:{name}|{command}".
    virtual std::string_view name() const = 0;

    // Whether the service implements the command word. A granted word that no service
    // implements answers "Command {name} not found".
    virtual bool implements(std::string_view command) const = 0;

    virtual Affinity affinity(std::string_view command) const {
        (void)command;
        return Affinity::worker;
    }

    // Runs the call on the thread its affinity names; must call `respond` exactly once,
    // now or later.
    virtual void invoke(const Invocation& call, Respond respond) = 0;
};

// A service with synchronous commands: each command is a function of its arguments.
class SimpleService : public Service {
public:
    using Handler = std::function<Outcome(const Invocation&)>;

    std::string_view name() const override { return name_; }
    bool implements(std::string_view command) const override;
    Affinity affinity(std::string_view) const override { return affinity_; }
    void invoke(const Invocation& call, Respond respond) override;

protected:
    // Commands that answer at once from memory run on the main thread: a trip through the
    // worker pool would cost more than the work.
    explicit SimpleService(std::string name, Affinity affinity = Affinity::worker)
        : name_(std::move(name)), affinity_(affinity) {}
    void add(std::string command, Handler handler);

private:
    std::string name_;
    Affinity affinity_;
    std::vector<std::pair<std::string, Handler>> handlers_;
};

}  // namespace quillharbor::services
