/*
 * Builds and queries the table of commands. add_own and both add_service overloads all go through
 * the private add, which throws std::logic_error on a name already present, so each name appears
 * once across own and service commands. find scans in insertion order, while sorted and contract
 * give views ordered by name; contract prints each command's name, kind and declared arguments.
 * dispatch_command runs only own commands: it checks the arguments against the declaration before
 * the body runs, and it turns a std::exception thrown by the body into a failure outcome.
 */
#include "commands/registry.h"

#include <algorithm>
#include <stdexcept>

namespace quillharbor::commands {

void CommandRegistry::add(CommandEntry entry) {
    // The check comes before push_back, so a duplicate leaves the table as it was; the message
    // names the command.
    if (find(entry.name) != nullptr) throw std::logic_error("command " + entry.name + " is declared twice");
    entries_.push_back(std::move(entry));
}

void CommandRegistry::add_own(std::string name, std::vector<ArgDeclaration> args, OwnHandler handler) {
    // Own entries always get Affinity::main, with no service command and no service; the handler
    // is their only body.
    add(CommandEntry{std::move(name), CommandKind::own, std::move(args), services::Affinity::main,
                     std::move(handler), nullptr, nullptr});
}

namespace {

void add_commands(const services::ServiceDeclaration& declaration, const std::shared_ptr<services::Service>& service,
                  const std::function<void(CommandEntry)>& add) {
    for (const auto& command : declaration.commands) {
        // For example, declaration "sql" with word "load" gives "plugin:sql|load".
        std::string name = "plugin:" + declaration.name + "|" + command.word;
        // Commands earlier in the same declaration are already added when a later one without a
        // body throws.
        if (!command.body) throw std::logic_error("command " + name + " is declared without a body");
        // The entry keeps the address of the declared command inside the declaration, not a copy,
        // so that declaration has to stay alive while the entry is used.
        add(CommandEntry{std::move(name), CommandKind::service, command.args, command.affinity, {}, &command, service});
    }
}

}  // namespace

void CommandRegistry::add_service(const services::ServiceDeclaration& declaration) {
    // A null service gives entries that carry the declared commands but no service to run them.
    add_commands(declaration, nullptr, [this](CommandEntry entry) { add(std::move(entry)); });
}

void CommandRegistry::add_service(std::shared_ptr<services::Service> service) {
    add_commands(service->declaration(), service, [this](CommandEntry entry) { add(std::move(entry)); });
}

const CommandEntry* CommandRegistry::find(std::string_view name) const {
    // Returns the first match, which is the only one because add refuses duplicates.
    for (const auto& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::vector<const CommandEntry*> CommandRegistry::sorted() const {
    std::vector<const CommandEntry*> list;
    for (const auto& entry : entries_) list.push_back(&entry);
    // Only the pointers are sorted; entries_ keeps insertion order, and a later add may reallocate
    // it and invalidate these pointers.
    std::sort(list.begin(), list.end(), [](const CommandEntry* a, const CommandEntry* b) { return a->name < b->name; });
    return list;
}

Json CommandRegistry::contract() const {
    Json commands = Json::array();
    for (const CommandEntry* entry : sorted()) {
        Json args = Json::array();
        for (const auto& declared : entry->args) {
            args.push_back(Json{{"key", declared.key}, {"type", type_name(declared.type)}, {"optional", declared.optional}});
        }
        // Only two kinds exist, so anything other than own is printed as "service".
        commands.push_back(Json{{"name", entry->name},
                                {"kind", entry->kind == CommandKind::own ? "own" : "service"},
                                {"args", std::move(args)}});
    }
    return Json{{"commands", std::move(commands)}};
}

std::optional<services::Outcome> dispatch_command(const CommandRegistry& registry, const std::string& name,
                                                  const Json& args, CommandContext& context) {
    const CommandEntry* entry = registry.find(name);
    // Unknown names and service commands both give nullopt and are left to the caller.
    if (entry == nullptr || entry->kind != CommandKind::own) return std::nullopt;
    // A failed check returns the checker's text as the failure, and the body never runs.
    if (auto checked = check_arguments(entry->name, entry->args, args); !checked) {
        return services::Outcome::failure(checked.error());
    }
    try {
        // Only std::exception is caught, and its what() text becomes the failure; anything else
        // propagates.
        return entry->handler(Args(entry->name, args), context);
    } catch (const std::exception& error) {
        return services::Outcome::failure(error.what());
    }
}

}  // namespace quillharbor::commands
