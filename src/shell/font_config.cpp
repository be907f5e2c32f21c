#include "shell/font_config.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/atomic_file.h"
#include "support/environment.h"
#include "support/small_file.h"

namespace quillharbor::shell {

std::string_view cjk_font_config() {
    // The include without a folder is the machine's own configuration, found where fontconfig
    // looks for it by default (with the user's own files, which it includes in turn). The rule
    // asks for the regular weight where the page asks for semi-bold or more of the family; the
    // engine then makes the weight itself, since the face it gets is lighter than asked.
    return R"XML(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">fonts.conf</include>
  <match target="pattern">
    <test name="family"><string>Noto Sans CJK SC</string></test>
    <test name="weight" compare="more_eq"><const>demibold</const></test>
    <edit name="weight" mode="assign"><const>regular</const></edit>
  </match>
</fontconfig>
)XML";
}

namespace {

// Written at an earlier start, unchanged and still private: the atomic write and its flushes to
// disk then only delay the window (on a busy disk by tens of milliseconds).
bool already_written(const std::string& path) {
    const std::string_view config = cjk_font_config();
    const SmallFile file = read_small_file(path, config.size() + 1, Links::refuse);
    if (!file.ok() || file.bytes != config) return false;
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & 07777) == 0600;
}

}  // namespace

void use_cjk_font_config(const std::string& folder) {
    if (folder.empty() || g_getenv("FONTCONFIG_FILE") != nullptr) return;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
    const std::string path = folder + "/quillharbor-fonts.conf";
    if (!already_written(path) && !write_file_atomic(path, cjk_font_config(), 0600)) return;
    // The web processes inherit it; what the user starts from here does not.
    set_own_variable("FONTCONFIG_FILE", path);
}

}  // namespace quillharbor::shell
