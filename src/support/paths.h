#pragma once
// Path rules of the core. Only "/" separates components; a path is absolute when it starts
// with "/". Comparison works on components: repeated separators, "." components and trailing
// separators do not count, ".." is an ordinary name (never resolved against the disk) and
// names are compared byte for byte, so letter case matters.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "support/result.h"

namespace quillharbor {

// Absolute when it starts with "/". A path holding a NUL byte is never absolute: the system
// would silently cut it at the NUL and act on a different path.
bool is_absolute_path(std::string_view path);

// The components of a path. An absolute path begins with the root component "/", so that
// "/a" and "a" differ.
std::vector<std::string> path_components(std::string_view path);

bool same_path(std::string_view a, std::string_view b);

// Whether the components of `prefix` are the leading components of `path`. Only whole
// components count: "/x/data2" does not start with "/x/data".
bool path_starts_with(std::string_view path, std::string_view prefix);

// `tail` appended to `base` with one "/" between them; an absolute `tail` replaces `base`.
std::string join_path(std::string_view base, std::string_view tail);

// The folder part of a path ("." for a bare name, "/" for a name directly under the root).
std::string parent_path(std::string_view path);

// The last component as written ("" for "/" or "").
std::string file_name(std::string_view path);

// Creates the folder and every missing parent; an existing folder is no error. Folders made
// here get `mode`. The failure text is the system's error (see os_error_text).
Result<void> create_directories(const std::string& path, mode_t mode = 0700);

// The part of the last component after its last "." (the last component as written, so a
// trailing "/" leaves none); none for a component without a ".", one whose only "." leads
// it, or "..".
std::optional<std::string_view> path_extension(std::string_view path);

}  // namespace quillharbor
