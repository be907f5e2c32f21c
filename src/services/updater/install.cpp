/*
 * Finds the per-user program folder from the running executable's path and installs an update
 * package as a new version inside it. install_version unpacks into "<version>.partial", requires
 * an executable program file there, renames the folder to its version name and flushes the
 * versions folder, then renames a fresh symlink over `current` and finally removes every version
 * folder but the new and the running one. Until the link has switched, a failing step removes the
 * new version's folder again.
 */
#include "services/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "services/updater/package.h"
#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor::services::updater {

namespace {

namespace fs = std::filesystem;

// Answers 0 or the errno of the failing open or fsync, so callers can test it inside an if.
// Flushing a folder makes the renames within it durable.
int sync_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Errors are swallowed; a missing path is not a failure.
void remove_quietly(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Failure install_failure(const std::string& step, int err) {
    return fail("the update could not be installed (" + step + "): " + os_error_text(err));
}

}  // namespace

// Walks three levels up from the executable: /home/u/app/versions/0.2.0/bin/quillharbor gives bin,
// version "0.2.0", versions, and root /home/u/app. Both the root, where `current` is replaced, and
// versions/ must be writable.
Result<ProgramFolder> locate_program_folder(std::string_view executable) {
    const std::string bin = parent_path(executable);
    const std::string version_folder = parent_path(bin);
    const std::string versions = parent_path(version_folder);
    if (!is_absolute_path(executable) || file_name(bin) != "bin" || file_name(versions) != "versions" ||
        file_name(version_folder).empty()) {
        return fail("this copy of the program does not run from a per-user program folder, so it cannot replace itself");
    }
    ProgramFolder folder{parent_path(versions), file_name(version_folder)};
    if (::access(folder.root.c_str(), W_OK) != 0 || ::access(versions.c_str(), W_OK) != 0) {
        return fail("the program folder is not writable by this user, so the update cannot be installed there");
    }
    return folder;
}

std::string launch_path(const ProgramFolder& folder) {
    return join_path(join_path(folder.root, "current"), kProgramInPackage);
}

Result<std::string> install_version(int fd, const ProgramFolder& folder, const std::string& version,
                                    std::uint64_t max_unpacked_bytes) {
    // The version becomes one folder name under versions/, so a slash, "." or ".." is refused.
    if (version.empty() || version.find('/') != std::string::npos || version == "." || version == "..") {
        return fail("the update's version cannot name a folder");
    }
    const std::string versions = join_path(folder.root, "versions");
    const std::string partial = join_path(versions, version + ".partial");
    const std::string final_folder = join_path(versions, version);

    // A partial folder left by an interrupted try is cleared first, since mkdir fails on an
    // existing path.
    remove_quietly(partial);
    if (::mkdir(partial.c_str(), 0700) != 0) return install_failure("making its folder", errno);
    // Removes the partial folder and passes the failure on.
    auto undo = [&](Failure failure) {
        remove_quietly(partial);
        return failure;
    };

    if (auto unpacked = unpack_tar_gz(fd, partial, max_unpacked_bytes); !unpacked) return undo(fail(unpacked.error()));
    struct stat program {};
    const std::string program_path = join_path(partial, kProgramInPackage);
    // lstat refuses a symlink at that path; the program must be a regular file with the owner's
    // execute bit.
    if (::lstat(program_path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0) {
        return undo(fail("the update package holds no program at bin/quillharbor"));
    }

    // A folder of this version left by an earlier try is never the running one (the offered
    // version is newer), so it gives way.
    if (version != folder.running_version) remove_quietly(final_folder);
    // The rename fails if a folder of the running version already holds that name, because that
    // folder is kept above.
    if (::rename(partial.c_str(), final_folder.c_str()) != 0) return undo(install_failure("renaming its folder", errno));
    // Flushed before the link switch, so the version's folder name is durable before `current`
    // names it.
    if (int err = sync_folder(versions)) {
        remove_quietly(final_folder);
        return install_failure("flushing the versions folder", err);
    }

    // The switch itself: a fresh link renamed over the old one, so `current` always names a
    // whole version.
    const std::string current = join_path(folder.root, "current");
    // The temporary link is unlinked first because symlink will not overwrite; the rename then
    // replaces `current` atomically.
    const std::string next_link = join_path(folder.root, ".current.next");
    ::unlink(next_link.c_str());
    if (::symlink(("versions/" + version).c_str(), next_link.c_str()) != 0) {
        const int err = errno;
        remove_quietly(final_folder);
        return install_failure("making the current link", err);
    }
    if (::rename(next_link.c_str(), current.c_str()) != 0) {
        const int err = errno;
        ::unlink(next_link.c_str());
        remove_quietly(final_folder);
        return install_failure("switching the current link", err);
    }
    // From here `current` already names the new version, so its folder is kept even when flushing
    // fails.
    if (int err = sync_folder(folder.root)) return install_failure("flushing the program folder", err);

    // Two versions stay: the new one and the one running now, to go back to by hand.
    std::error_code error;
    // An unreadable versions folder gives an empty loop and the clean-up is skipped. With 0.1.0
    // running, 0.2.0 new and 0.0.9 present, only 0.0.9 goes, along with any stray partial folder.
    for (const auto& entry : fs::directory_iterator(versions, error)) {
        const std::string name = entry.path().filename().string();
        if (name != version && name != folder.running_version) remove_quietly(entry.path().string());
    }
    // The answer goes through `current`, not through the version folder.
    return launch_path(folder);
}

}  // namespace quillharbor::services::updater
