#pragma once
// The contract between the bridge and a platform service. Each service declares its commands
// once (word, arguments, thread); the bridge has checked the permission list and decoded the
// arguments against that declaration when a service sees a call.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/outcome.h"
#include "commands/arguments.h"

namespace quillharbor::bridge {
class AnswerBudget;
}

namespace quillharbor::services {

using Json = commands::Json;
using commands::Args;
using commands::ArgDeclaration;
using commands::ArgType;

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
    worker,  // run on the shared worker pool, several at once
    main,    // run on the main thread; the service answers when it is done (dialogs)
    serial,  // run off the main thread, one at a time, in the order the page sent them
};

struct ServiceCommand {
    std::string word;
    std::vector<ArgDeclaration> args;
    Affinity affinity = Affinity::worker;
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
    // declaration with the shared decoder (a refusal answers at once), then runs the command,
    // which calls `respond` exactly once, now or later.
    void invoke(const Invocation& call, Respond respond);

protected:
    virtual void handle(const Invocation& call, Respond respond) = 0;
};

// A service with synchronous commands: each declared command is a function of its arguments.
class SimpleService : public Service {
public:
    using Handler = std::function<Outcome(const Invocation&)>;

    const ServiceDeclaration& declaration() const override { return declaration_; }

protected:
    void handle(const Invocation& call, Respond respond) override;
    explicit SimpleService(const ServiceDeclaration& declaration) : declaration_(declaration) {}
    // `command` must be one of the declaration's words.
    void add(std::string command, Handler handler);

private:
    const ServiceDeclaration& declaration_;
    std::vector<std::pair<std::string, Handler>> handlers_;
};

}  // namespace quillharbor::services
