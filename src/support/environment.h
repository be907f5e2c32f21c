#pragma once
// Environment variables as a lookup function, so resolution rules can be tested without
// touching the process environment.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillharbor {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment.
EnvLookup process_environment();

// The variable's value when it is set to an absolute path in valid UTF-8; an empty or
// relative value counts as absent, because joining onto it would land somewhere relative to
// the working folder, and so does one that is not UTF-8, which the page could never be told
// as the same text.
std::optional<std::string> absolute_env_path(const EnvLookup& env, const char* name);

// An XDG base folder: the variable when it names an absolute path, else the home folder
// joined with the usual place (".config", ".cache", ".local/state", …); nothing without either.
std::optional<std::string> xdg_base_directory(const EnvLookup& env, const char* variable, const char* under_home);

// The folder for temporary files: TMPDIR when absolute, otherwise "/tmp".
std::string temp_directory(const EnvLookup& env);

// Sets a variable the program needs for itself (its web processes read it) and remembers its
// name, so that what the program starts for the user, and a restarted program, do not inherit it.
void set_own_variable(const char* name, const std::string& value);
// The variables set with `set_own_variable`, as name and value.
std::vector<std::pair<std::string, std::string>> own_variables();

}  // namespace quillharbor
