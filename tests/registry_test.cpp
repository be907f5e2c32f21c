// The command registry against the permission list, the reserved commands' answers, and the
// decoder's refusals of service arguments.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/all_commands.h"
#include "config/app_config.h"
#include "data_directory.h"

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

TEST(Registry, OwnCommandsAreTheTwelveWithTheirFeatures) {
    std::set<std::string> built, reserved;
    for (const auto* command : commands::program_registry().sorted()) {
        if (command->kind != CommandKind::own) continue;
        (command->built() ? built : reserved).insert(command->name + (command->built() ? "" : ":" + command->reserved_for));
    }
    EXPECT_EQ(built, (std::set<std::string>{"get_data_directory", "open_data_directory",
                                            "schedule_data_directory_change", "set_reminder_attention",
                                            "launch_application", "launch_with_browser",
                                            "export_diagnostic_log", "read_backup_file", "write_backup_file",
                                            "write_restore_point", "remove_restore_point", "save_report_export"}));
    EXPECT_EQ(reserved, std::set<std::string>{});
}

TEST(Registry, ReservedCommandsDecodeFirstThenAnswerNotAvailable) {
    DataDirectoryState data{"/qh-missing/current", "/qh-missing/default"};
    commands::CommandContext context{data, nullptr};
    // Every own command of the program is built, so the rule is held on a registry of its own.
    commands::CommandRegistry registry;
    registry.add_reserved("write_later", {{"path", commands::ArgType::string}, {"bytes", commands::ArgType::bytes}},
                          "later");
    auto outcome = commands::dispatch_command(registry, "write_later", Json{{"path", "/x.png"}}, context);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error,
              "invalid args `bytes` for command `write_later`: command write_later missing required key bytes");
    outcome = commands::dispatch_command(registry, "write_later", Json{{"path", "/x.png"}, {"bytes", {1, 2}}}, context);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, "此功能暂不可用");
    // Service commands are not own commands.
    EXPECT_FALSE(
        commands::dispatch_command(commands::program_registry(), "plugin:sql|load", Json::object(), context));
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
        EXPECT_EQ(command.contains("feature"), command["status"] == "reserved") << command;
    }
    const auto find = [&](const std::string& name) {
        for (const auto& command : list) {
            if (command["name"] == name) return command;
        }
        return Json();
    };
    EXPECT_EQ(find("plugin:sql|load"),
              Json::parse(R"({"name":"plugin:sql|load","kind":"service","args":[{"key":"db","type":"string","optional":false}],"status":"built"})"));
    EXPECT_EQ(find("read_backup_file"),
              Json::parse(R"({"name":"read_backup_file","kind":"own","args":[{"key":"path","type":"string","optional":false}],"status":"built"})"));
    EXPECT_EQ(find("get_data_directory")["args"], Json::array());
}

}  // namespace
