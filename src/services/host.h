#pragma once
// What the platform services need from the application shell. The shell implements it; the
// services stay free of GTK and WebKit.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/service.h"

namespace quillharbor::services {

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

class Host {
public:
    virtual ~Host() = default;

    virtual void post_to_main(std::function<void()> job) = 0;

    // Main thread only. `done` gets null (cancelled), a path, or (multiple) an array of paths.
    virtual void show_file_dialog(const FileDialogRequest& request, std::function<void(Json)> done) = 0;
    // Main thread only. `done` gets whether the user agreed.
    virtual void show_message_dialog(const MessageDialogRequest& request, std::function<void(bool)> done) = 0;

    // Sends a message to a channel that the page created.
    virtual void emit(std::uint32_t channel, Json message) = 0;

    virtual std::string shell_version() const = 0;

    // Starts the program again with this run's arguments, then ends this process.
    virtual void restart() = 0;
    virtual void exit(int code) = 0;
};

}  // namespace quillharbor::services
