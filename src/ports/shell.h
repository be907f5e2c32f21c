#pragma once
// What the services and own commands need from the application shell, as narrow interfaces
// free of GTK and WebKit. `src/shell/` implements them; tests implement fakes. A feature that
// needs another capability of the shell (the clipboard, starting a program) adds a port here.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace quillharbor::ports {

using Json = nlohmann::ordered_json;

// Hands a job to the main thread's loop.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post_to_main(std::function<void()> job) = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    // Programs on Linux have no extension; the chooser knows them by their content type.
    std::vector<std::string> mime_types;
};

struct FileDialogRequest {
    enum class Kind { open, save } kind = Kind::open;
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::vector<FileFilter> filters;
};

struct MessageDialogRequest {
    enum class Kind { info, warning, error } kind = Kind::info;
    bool confirm = false;  // ask yes or no instead of only telling
    std::string title;
    std::string message;
    std::string ok_label;
    std::string cancel_label;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Main thread only. `done` gets null (cancelled), a path, or (multiple) an array of paths.
    virtual void show_file_dialog(const FileDialogRequest& request, std::function<void(Json)> done) = 0;
    // Main thread only. `done` gets whether the user agreed.
    virtual void show_message_dialog(const MessageDialogRequest& request, std::function<void(bool)> done) = 0;
};

// One window of the shell, by label, as far as the core may move it.
class Window {
public:
    virtual ~Window() = default;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    // Critical attention marks the window urgent until it is focused; false stops that.
    virtual Result<void> request_user_attention(bool critical) = 0;
    virtual Result<void> set_always_on_top(bool on) = 0;
};

class Windows {
public:
    virtual ~Windows() = default;
    virtual Window* find_window(std::string_view label) = 0;
};

// Messages to a channel that the page created.
class Channels {
public:
    virtual ~Channels() = default;
    virtual void emit(std::uint32_t channel, Json message) = 0;
};

// The program's own life: its shell's version, a restart with the same arguments, the end.
class Lifecycle {
public:
    virtual ~Lifecycle() = default;
    virtual std::string shell_version() const = 0;
    // Starts the program again with this run's arguments, then ends this process.
    virtual void restart() = 0;
    // The program file that a later restart starts instead of this one's (an installed
    // update). Any thread.
    virtual void set_restart_program(std::string path) { (void)path; }
    virtual void exit(int code) = 0;
};

// Everything the shell offers, for start-up, which hands each service the part it needs.
class Shell : public MainThread, public Dialogs, public Windows, public Channels, public Lifecycle {};

}  // namespace quillharbor::ports
