#include "support/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillharbor {

SmallFile read_small_file(const std::string& path, std::uint64_t max_bytes, Links links) {
    SmallFile file;
    const auto failed = [&file](SmallFile::Failure failure, int error) {
        file.failure = failure;
        file.error = error;
        file.bytes.clear();
        return std::move(file);
    };
    // The system would cut the path at the NUL and read another file.
    if (path.find('\0') != std::string::npos) return failed(SmallFile::Failure::cannot_open, EINVAL);
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return failed(SmallFile::Failure::cannot_open, errno);
    // Examined through the descriptor, so the file checked is the file read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(SmallFile::Failure::cannot_open, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(SmallFile::Failure::not_regular, S_ISDIR(st.st_mode) ? EISDIR : 0);
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return failed(SmallFile::Failure::too_large, 0);
    }
    file.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    // One byte beyond the limit is enough to tell a file that grew while it was read.
    while (file.bytes.size() <= max_bytes) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof buffer, max_bytes + 1 - file.bytes.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            const int err = errno;
            ::close(fd);
            return failed(SmallFile::Failure::cannot_read, err);
        }
        if (n == 0) break;
        file.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (file.bytes.size() > max_bytes) return failed(SmallFile::Failure::too_large, 0);
    return file;
}

}  // namespace quillharbor
