// The command registry against the permission list and the features that declare its own
// commands, and the contract it prints.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/all_commands.h"
#include "config/app_config.h"

using namespace quillharbor;
using commands::CommandKind;
using services::Json;

namespace {

std::string bridge_name(std::string_view service, std::string_view word) {
    return "plugin:" + std::string(service) + "|" + std::string(word);
}

TEST(Registry, EveryGrantedCommandIsBuiltOrReservedWithItsFeature) {
    const auto& registry = commands::program_registry();
    for (const auto& entry : config::permission_list()) {
        for (auto word : entry.commands) {
            const std::string name = bridge_name(entry.service, word);
            const auto* command = registry.find(name);
            if (entry.reserved_for.empty()) {
                ASSERT_NE(command, nullptr) << name << " is granted but nothing implements it";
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
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(QH_SOURCE_DIR) + "/src/commands/" + name + ".cpp"))
            << "no src/commands/" << name << ".cpp";
        commands::CommandRegistry alone;
        feature.declare(alone);
        EXPECT_FALSE(alone.sorted().empty()) << "the feature declares no command";
        for (const auto* command : alone.sorted()) {
            EXPECT_EQ(command->kind, CommandKind::own) << command->name;
            EXPECT_TRUE(command->handler) << command->name << " has no body";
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
    EXPECT_EQ(own, declared);
}

TEST(Registry, ContractListsEveryCommandSortedWithItsArguments) {
    const Json contract = commands::program_registry().contract();
    const auto& list = contract["commands"];
    ASSERT_TRUE(list.is_array());
    std::string previous;
    const std::set<std::string> types = {"string", "boolean", "integer", "number", "bytes", "object", "array", "any"};
    for (const auto& command : list) {
        EXPECT_LT(previous, command["name"].get<std::string>());
        previous = command["name"];
        for (const auto& arg : command["args"]) EXPECT_TRUE(types.count(arg["type"])) << command;
        EXPECT_EQ(command.size(), 3u) << command;
    }
    const auto find = [&](const std::string& name) {
        for (const auto& command : list) {
            if (command["name"] == name) return command;
        }
        return Json();
    };
    EXPECT_EQ(find("plugin:sql|load"),
              Json::parse(R"({"name":"plugin:sql|load","kind":"service","args":[{"key":"db","type":"string","optional":false}]})"));
    EXPECT_EQ(find("read_backup_file"),
              Json::parse(R"({"name":"read_backup_file","kind":"own","args":[{"key":"path","type":"string","optional":false}]})"));
    EXPECT_EQ(find("get_data_directory")["args"], Json::array());
}

}  // namespace
