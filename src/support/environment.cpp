#include "support/environment.h"

#include <cstdlib>
#include <mutex>

#include "support/paths.h"
#include "support/utf8.h"

namespace quillharbor {

EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::string> absolute_env_path(const EnvLookup& env, const char* name) {
    std::optional<std::string> value = env(name);
    // A path that is not valid UTF-8 could not be reported to the page as the same text it
    // names here, so it counts as absent and the next rule applies.
    if (!value || value->empty() || !is_absolute_path(*value) || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> xdg_base_directory(const EnvLookup& env, const char* variable, const char* under_home) {
    if (auto base = absolute_env_path(env, variable)) return base;
    if (auto home = absolute_env_path(env, "HOME")) return join_path(*home, under_home);
    return std::nullopt;
}

std::string temp_directory(const EnvLookup& env) {
    if (auto tmp = absolute_env_path(env, "TMPDIR")) return *tmp;
    return "/tmp";
}

namespace {
std::mutex own_mutex;
std::vector<std::pair<std::string, std::string>> own_list;
}  // namespace

void set_own_variable(const char* name, const std::string& value) {
    std::lock_guard lock(own_mutex);
    ::setenv(name, value.c_str(), 1);
    for (auto& [known, known_value] : own_list) {
        if (known == name) {
            known_value = value;
            return;
        }
    }
    own_list.emplace_back(name, value);
}

std::vector<std::pair<std::string, std::string>> own_variables() {
    std::lock_guard lock(own_mutex);
    return own_list;
}

}  // namespace quillharbor
