#pragma once
// What own commands may do with the shell's windows, without knowing the toolkit.
#include <string_view>

#include "support/result.h"

namespace quillharbor::commands {

class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    // Critical attention marks the window urgent until it is focused; false stops that.
    virtual Result<void> request_user_attention(bool critical) = 0;
    virtual Result<void> set_always_on_top(bool on) = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual WindowHandle* find_window(std::string_view label) = 0;
};

}  // namespace quillharbor::commands
