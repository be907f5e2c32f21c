// The command registry against the permission list and the features that declare its own
// commands, and the contract it prints.
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "commands/all_commands.h"
#include "config/app_config.h"

using namespace quillharbor;
using commands::CommandKind;
using services::Json;

namespace {

// Builds the bridge name "plugin:<service>|<word>" that the registry uses as its lookup key for a
// service command.
std::string bridge_name(std::string_view service, std::string_view word) {
    return "plugin:" + std::string(service) + "|" + std::string(word);
}

TEST(Registry, EveryGrantedCommandIsBuiltOrReservedWithItsFeature) {
    const auto& registry = commands::program_registry();
    for (const auto& entry : config::permission_list()) {
        for (auto word : entry.commands) {
            const std::string name = bridge_name(entry.service, word);
            const auto* command = registry.find(name);
            // An entry with reserved_for set must have no implementation yet; once its command is
            // implemented, the marker has to be removed or this check fails.
            if (entry.reserved_for.empty()) {
                ASSERT_NE(command, nullptr) << name << " is granted but nothing implements it";
                // A granted command must resolve to a service command, not to an own command of
                // the same name.
                EXPECT_EQ(command->kind, CommandKind::service) << name;
            } else {
                EXPECT_EQ(command, nullptr) << name << " is implemented but still marked reserved for "
                                            << entry.reserved_for;
            }
        }
    }
}

TEST(Registry, NothingImplementedIsUngranted) {
    const auto& list = config::permission_list();
    for (const auto* command : commands::program_registry().sorted()) {
        if (command->kind != CommandKind::service) continue;
        // Reverses bridge_name: "plugin:" is 7 characters, so for "plugin:sql|load" bar is 10, the
        // service is substr(7, 3) = "sql" and the word is "load".
        const auto bar = command->name.find('|');
        const std::string service = command->name.substr(7, bar - 7);
        const std::string word = command->name.substr(bar + 1);
        EXPECT_TRUE(config::permitted(list, service, word, "main")) << command->name << " is not granted to main";
    }
}

TEST(Registry, EveryOwnCommandBelongsToOneFeature) {
    // Each feature declares its commands in a file of its own; the program's registry holds
    // exactly what the features declare, so a command is never declared anywhere else.
    std::map<std::string, std::string> feature_of;
    for (const auto& feature : commands::features()) {
        const std::string name(feature.name);
        SCOPED_TRACE(name);
        // Each feature's name must match a source file under src/commands in the tree that
        // QH_SOURCE_DIR points to.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(QH_SOURCE_DIR) + "/src/commands/" + name + ".cpp"))
            << "no src/commands/" << name << ".cpp";
        // Declaring into a fresh registry isolates one feature's commands from everything the
        // program registry holds.
        commands::CommandRegistry alone;
        feature.declare(alone);
        EXPECT_FALSE(alone.sorted().empty()) << "the feature declares no command";
        for (const auto* command : alone.sorted()) {
            EXPECT_EQ(command->kind, CommandKind::own) << command->name;
            EXPECT_TRUE(command->handler) << command->name << " has no body";
            // On a duplicate, emplace keeps the first entry, so known->second names the feature
            // that declared the command first.
            const auto [known, fresh] = feature_of.emplace(command->name, name);
            EXPECT_TRUE(fresh) << command->name << " is declared by " << known->second << " and " << name;
        }
    }
    std::set<std::string> own;
    for (const auto* command : commands::program_registry().sorted()) {
        if (command->kind == CommandKind::own) own.insert(command->name);
    }
    std::set<std::string> declared;
    for (const auto& [name, feature] : feature_of) declared.insert(name);
    // The program's own commands must be exactly the union of what the features declare, nothing
    // more and nothing less.
    EXPECT_EQ(own, declared);
}

// A service command cannot be declared without a body: leaving it out does not build, and an
// empty function handed over as one is refused with the command's name.
static_assert(!std::is_constructible_v<services::ServiceCommand, std::string, std::vector<ArgDeclaration>,
                                       services::Affinity>);
// Checked at compile time: a command body cannot be made without a function.
static_assert(!std::is_default_constructible_v<services::CommandBody>);

TEST(Registry, EveryServiceCommandCarriesItsBody) {
    for (const auto* command : commands::program_registry().sorted()) {
        if (command->kind != CommandKind::service) continue;
        ASSERT_NE(command->command, nullptr) << command->name;
        EXPECT_TRUE(command->command->body) << command->name << " has no body";
    }

    // One command has a real body and one an empty std::function, so add_service has to look at
    // each command, not only the first.
    struct Empty : services::Service {
        const services::ServiceDeclaration& declaration() const override {
            static const services::ServiceDeclaration declared{
                "scratch",
                {{"answered", {}, services::Affinity::worker, [](Empty&, const Args&) { return services::Outcome::success(); }},
                 {"forgotten", {}, services::Affinity::worker, std::function<services::Outcome(Empty&, const Args&)>()}}};
            return declared;
        }
    };
    commands::CommandRegistry registry;
    try {
        registry.add_service(std::make_shared<Empty>());
        // Reached only when add_service returns without throwing.
        ADD_FAILURE() << "a command without a body was accepted";
    } catch (const std::logic_error& error) {
        // The error names the full bridge name of the command with the empty body.
        EXPECT_EQ(std::string(error.what()), "command plugin:scratch|forgotten is declared without a body");
    }
}

TEST(Registry, ServiceCommandsRunTheirBodyWithTheServiceThatDeclaresThem) {
    // The bridge's table: each entry names the service that runs it, and its body is the
    // declaration's own.
    struct Counter : services::Service {
        const services::ServiceDeclaration& declaration() const override {
            static const services::ServiceDeclaration declared{
                "counter",
                {{"add", {{"by", ArgType::integer}}, services::Affinity::worker,
                  [](Counter& counter, const Args& args) {
                      counter.total += *args.integer("by");
                      return services::Outcome::success(counter.total);
                  }},
                 {"fail", {}, services::Affinity::main,
                  [](Counter&, const Args&) -> services::Outcome { throw std::runtime_error("out of numbers"); }}}};
            return declared;
        }
        std::int64_t total = 0;
    };
    auto counter = std::make_shared<Counter>();
    commands::CommandRegistry routes;
    routes.add_service(counter);
    const auto* add = routes.find("plugin:counter|add");
    ASSERT_NE(add, nullptr);
    // The route holds the same shared instance that was added, so calls through it change this
    // counter's total.
    EXPECT_EQ(add->service, counter);
    EXPECT_EQ(add->affinity, services::Affinity::worker);
    EXPECT_EQ(routes.find("plugin:counter|fail")->affinity, services::Affinity::main);
    struct Case {
        const char* command;
        Json args;
        bool ok;
        Json value;
        std::string error;
    };
    // The cases run in order against one counter, so the totals build up: 2, then 2 + 3 = 5;
    // reordering the rows changes the expected values.
    const Case cases[] = {
        {"add", Json{{"by", 2}}, true, 2, ""},
        {"add", Json{{"by", 3}}, true, 5, ""},
        {"add", Json{{"by", "3"}}, false, nullptr,
         "invalid args `by` for command `add`: invalid type: string \"3\", expected i64"},
        // A body that throws answers with its text.
        {"fail", Json::object(), false, nullptr, "out of numbers"},
        {"missing", Json::object(), false, nullptr, "Command plugin:counter|missing not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<services::Outcome> answers;
        // Invoking the service directly must answer exactly once per call, also for a wrong
        // argument type, a throwing body and an unknown command.
        counter->invoke({c.command, c.args, "main"}, [&](services::Outcome outcome) { answers.push_back(std::move(outcome)); });
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].ok, c.ok);
        EXPECT_EQ(answers[0].value, c.value);
        EXPECT_EQ(answers[0].error, c.error);
    }
}

TEST(Registry, ContractListsEveryCommandSortedWithItsArguments) {
    const Json contract = commands::program_registry().contract();
    const auto& list = contract["commands"];
    ASSERT_TRUE(list.is_array());
    std::string previous;
    const std::set<std::string> types = {"string", "boolean", "integer", "number", "bytes", "object", "array", "any"};
    for (const auto& command : list) {
        // previous starts empty, below any non-empty name, and the strict comparison also rejects
        // a duplicate name.
        EXPECT_LT(previous, command["name"].get<std::string>());
        previous = command["name"];
        for (const auto& arg : command["args"]) EXPECT_TRUE(types.count(arg["type"])) << command;
        // Each entry has exactly three keys, name, kind and args, and nothing more.
        EXPECT_EQ(command.size(), 3u) << command;
    }
    const auto find = [&](const std::string& name) {
        for (const auto& command : list) {
            if (command["name"] == name) return command;
        }
        // A name that is not in the contract gives a null Json, which makes the comparisons below
        // fail.
        return Json();
    };
    EXPECT_EQ(find("plugin:sql|load"),
              Json::parse(R"({"name":"plugin:sql|load","kind":"service","args":[{"key":"db","type":"string","optional":false}]})"));
    EXPECT_EQ(find("read_backup_file"),
              Json::parse(R"({"name":"read_backup_file","kind":"own","args":[{"key":"path","type":"string","optional":false}]})"));
    // A command without arguments lists an empty array instead of leaving args out.
    EXPECT_EQ(find("get_data_directory")["args"], Json::array());
}

}  // namespace
