#pragma once
// The contract between the bridge and a platform service. Each service declares its commands
// once, each with its word, arguments, thread and body; the bridge has checked the permission
// list and the shared decoder the arguments against that declaration when a body runs.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/outcome.h"
#include "support/arguments.h"

namespace quillharbor::bridge {
class AnswerBudget;
}

namespace quillharbor::services {

using Json = nlohmann::ordered_json;

using bridge::Outcome;
using bridge::StreamedAnswer;
using bridge::AnswerBudget;

// Answers one call exactly once. Safe to call from any thread: the bridge moves the answer
// to the main thread before it reaches the page.
using Respond = std::function<void(Outcome)>;

struct Invocation {
    std::string command;    // the command word, e.g. "load"
    Json args;              // always an object, already checked against the declaration
    std::string window;     // label of the calling window
};

enum class Affinity {
    worker,      // run on the shared worker pool, several at once
    main,        // run on the main thread; the service answers when it is done (dialogs)
    own_thread,  // taken on the main thread in the order the page sent them and handed to a
                 // thread the service keeps (a database connection's), which answers
    serial,      // run off the main thread, one at a time, in the order the page sent them
};

class Service;

// What a service command does: one of the service's own functions, given the checked
// arguments. Either it returns its answer (`Outcome (S& service, const Args& args)`; an
// exception it throws answers with its text), or it answers through the reply, now or later
// (`void (S& service, const Args& args, Respond respond)`). `S` is the service's class.
class CommandBody {
public:
    template <class F>
        requires(!std::is_same_v<F, CommandBody>)
    CommandBody(F body) {
        // An empty function object is no body at all: the registry refuses it by name.
        if constexpr (requires { body.target_type(); }) {
            if (!static_cast<bool>(body)) return;
        }
        run_ = adapt(std::move(body), &F::operator());
    }

    void operator()(Service& service, const Args& args, Respond respond) const { run_(service, args, std::move(respond)); }
    explicit operator bool() const { return static_cast<bool>(run_); }

private:
    using Run = std::function<void(Service&, const Args&, Respond)>;

    template <class S>
    static S& as(Service& service) {
        S* self = dynamic_cast<S*>(&service);
        if (self == nullptr) throw std::bad_cast();
        return *self;
    }

    template <class F, class C, class S>
    static Run adapt(F body, Outcome (C::*)(S&, const Args&) const) {
        return [body = std::move(body)](Service& service, const Args& args, Respond respond) {
            Outcome outcome;
            try {
                outcome = body(as<S>(service), args);
            } catch (const std::exception& error) {
                outcome = Outcome::failure(error.what());
            }
            respond(std::move(outcome));
        };
    }

    template <class F, class C, class S>
    static Run adapt(F body, void (C::*)(S&, const Args&, Respond) const) {
        return [body = std::move(body)](Service& service, const Args& args, Respond respond) {
            body(as<S>(service), args, std::move(respond));
        };
    }

    Run run_;
};

// One command of a service. There is no command without a body: a word declared with
// nothing to run does not build.
struct ServiceCommand {
    ServiceCommand(std::string word, std::vector<ArgDeclaration> args, Affinity affinity, CommandBody body)
        : word(std::move(word)), args(std::move(args)), affinity(affinity), body(std::move(body)) {}

    std::string word;
    std::vector<ArgDeclaration> args;
    Affinity affinity;
    CommandBody body;
};

// A service's name and its commands, known without making the service.
struct ServiceDeclaration {
    std::string name;  // in bridge names: "plugin:{name}|{command}"
    std::vector<ServiceCommand> commands;

    const ServiceCommand* find(std::string_view word) const;
};

class Service {
public:
    virtual ~Service() = default;

    virtual const ServiceDeclaration& declaration() const = 0;

    std::string_view name() const { return declaration().name; }
    // A granted word that the service does not declare answers "Command {name} not found".
    bool implements(std::string_view command) const { return declaration().find(command) != nullptr; }
    Affinity affinity(std::string_view command) const {
        const ServiceCommand* found = declaration().find(command);
        return found != nullptr ? found->affinity : Affinity::worker;
    }

    // Called on the thread the command's affinity names. Checks the arguments against the
    // declaration with the shared decoder (a refusal answers at once), then runs the command's
    // body, which answers exactly once, now or later.
    void invoke(const Invocation& call, Respond respond);
    // The same for one of this service's declared commands, already found (the bridge's way in).
    virtual void invoke(const ServiceCommand& command, const Invocation& call, Respond respond);
};

}  // namespace quillharbor::services
