/*
 * Splits paths into components and compares, joins and cuts them as plain strings, without looking
 * at the disk. The splitting drops empty and "." parts, so comparison and prefix tests see
 * normalized component lists. create_directories is the one function here that acts on the file
 * system: it climbs with parent_path to the deepest folder that can be made, then makes the levels
 * downward through make_one. Its failures are os_error_text strings.
 */
#include "support/paths.h"

#include <cerrno>
#include <sys/stat.h>

#include "support/os_error.h"

namespace quillharbor {

bool is_absolute_path(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    // The root marker comes before the split, so "/a" gives {"/", "a"} and "a" gives {"a"}.
    if (!path.empty() && path.front() == '/') out.emplace_back("/");
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") out.emplace_back(part);
        // For "a//b/" the parts are "a", an empty one (skipped) and "b"; pos then reaches the size
        // and the loop ends with {"a", "b"}.
        pos = end + 1;
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b) {
    return path_components(a) == path_components(b);
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
    const auto whole = path_components(path);
    const auto head = path_components(prefix);
    if (head.size() > whole.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (whole[i] != head[i]) return false;
    }
    return true;
}

std::string join_path(std::string_view base, std::string_view tail) {
    if (base.empty() || (!tail.empty() && tail.front() == '/')) return std::string(tail);
    if (tail.empty()) return std::string(base);
    // Trailing slashes of `base` are trimmed so exactly one separator joins: ("/x//", "y") gives
    // "/x/y", and a base of only slashes becomes "/", giving "/y".
    std::size_t keep = base.find_last_not_of('/');
    std::string out(keep == std::string_view::npos ? std::string_view("/") : base.substr(0, keep + 1));
    if (out.back() != '/') out += '/';
    out += tail;
    return out;
}

std::string parent_path(std::string_view path) {
    std::size_t end = path.find_last_not_of('/');
    // A path of only slashes has the root as its parent; an empty one has ".".
    if (end == std::string_view::npos) return path.empty() ? "." : "/";
    std::size_t slash = path.rfind('/', end);
    if (slash == std::string_view::npos) return ".";
    // Slashes before the last name are skipped, so "/a//b" gives "/a" and "/b" gives "/".
    std::size_t keep = path.find_last_not_of('/', slash);
    if (keep == std::string_view::npos) return "/";
    return std::string(path.substr(0, keep + 1));
}

std::string file_name(std::string_view path) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return {};
    std::size_t slash = path.rfind('/', end);
    std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    // Trailing slashes are left out, so "a/b/" gives "b".
    return std::string(path.substr(begin, end + 1 - begin));
}

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 when the folder was made or already is a folder (a link to one counts), ENOENT when a
// parent is missing, otherwise the system's error.
int make_one(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    int err = errno;
    // ENOENT is passed up so the caller climbs. For other errors such as EEXIST, an existing
    // folder counts as made, and stat follows a link to one.
    if (err != ENOENT && is_directory(path)) return 0;
    return err;
}

}  // namespace

Result<void> create_directories(const std::string& path, mode_t mode) {
    if (path.empty()) return fail(os_error_text(ENOENT));
    if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));

    // Climb while parents are missing, then make the levels downwards. Trying the deepest
    // level first gives the telling error: a regular file in the way reads "Not a directory".
    std::vector<std::string> missing{path};
    while (true) {
        int err = make_one(missing.back(), mode);
        if (err == 0) {
            // The level that succeeded is dropped; the deeper levels left in `missing` are made in
            // reverse order below.
            missing.pop_back();
            break;
        }
        if (err != ENOENT) return fail(os_error_text(err));
        std::string parent = parent_path(missing.back());
        // Climbing stops at "/" or ".", or when parent_path no longer shortens the path, since
        // nothing above could be made; the ENOENT is returned.
        if (parent == missing.back() || parent == "/" || parent == ".") return fail(os_error_text(err));
        missing.push_back(std::move(parent));
    }
    while (!missing.empty()) {
        if (int err = make_one(missing.back(), mode)) return fail(os_error_text(err));
        missing.pop_back();
    }
    return {};
}

std::optional<std::string_view> path_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // dot == 0 is a leading dot, so ".profile" has none, while "a/b.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace quillharbor
