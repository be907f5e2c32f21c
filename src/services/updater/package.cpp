/*
 * Streams a gzip-compressed tar archive from a descriptor and writes its folders and regular files
 * under a destination folder. GzipStream hands out inflated data in exactly the amounts asked for;
 * unpack_tar_gz reads 512-byte headers, checks each checksum, takes long names from 'L' and pax
 * 'x' entries, refuses absolute or ".." paths and every entry type but folders and regular files,
 * caps the bytes of file content, and fsyncs each file and each folder it wrote into. On failure
 * what was already written stays; install_version removes its partial folder.
 */
#include "services/updater/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor::services::updater {

namespace {

// Tar headers and contents come in blocks of this size; contents are padded up to a whole block.
constexpr size_t kBlock = 512;

class GzipStream {
public:
    // Input is read 64 KiB at a time; 16 + MAX_WBITS makes zlib expect a gzip header and trailer.
    // A failed init leaves ok_ false, and every read then fails.
    explicit GzipStream(int fd) : fd_(fd), input_(1 << 16) {
        std::memset(&z_, 0, sizeof z_);
        ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipStream() {
        if (ok_) inflateEnd(&z_);
    }

    // Fills `out` completely; false at the end of the data or on damage (see error()).
    bool read(unsigned char* out, size_t size) {
        if (!ok_) {
            error_ = "the update package could not be opened for unpacking";
            return false;
        }
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(size);
        while (z_.avail_out > 0) {
            // After the gzip end, a request for more fails without setting error_; unpack_tar_gz
            // then reports that the package ends before its last entry.
            if (finished_) return false;
            // The descriptor is read again only once zlib has used all buffered input.
            if (z_.avail_in == 0) {
                ssize_t n;
                do {
                    n = ::read(fd_, input_.data(), input_.size());
                } while (n < 0 && errno == EINTR);
                if (n < 0) {
                    error_ = "the update package could not be read: " + os_error_text(errno);
                    return false;
                }
                if (n == 0) {
                    error_ = "the update package ends too early";
                    return false;
                }
                z_.next_in = input_.data();
                z_.avail_in = static_cast<uInt>(n);
            }
            const int status = inflate(&z_, Z_NO_FLUSH);
            // The compressed data ended while output was still wanted, so the request cannot be
            // filled.
            if (status == Z_STREAM_END) {
                finished_ = true;
                if (z_.avail_out > 0) {
                    error_ = "the update package ends too early";
                    return false;
                }
            } else if (status != Z_OK) {
                error_ = "the update package is not a valid gzip file";
                return false;
            }
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    int fd_;
    std::vector<unsigned char> input_;
    z_stream z_;
    bool ok_ = false;
    bool finished_ = false;
    std::string error_;
};

// Takes at most `length` bytes and stops at the first NUL, since a field that fills its width has
// none.
std::string field(const unsigned char* header, size_t offset, size_t length) {
    const char* start = reinterpret_cast<const char*>(header + offset);
    return std::string(start, strnlen(start, length));
}

// Skips leading spaces and NULs, then reads octal digits up to a space, a NUL or the field's end:
// "0000644\0" gives 420. Other characters, no digits at all, or a value that would overflow 64
// bits fail.
bool octal(const unsigned char* header, size_t offset, size_t length, std::uint64_t& value) {
    value = 0;
    size_t i = 0;
    while (i < length && (header[offset + i] == ' ' || header[offset + i] == '\0')) ++i;
    bool any = false;
    for (; i < length; ++i) {
        const unsigned char c = header[offset + i];
        if (c == ' ' || c == '\0') break;
        if (c < '0' || c > '7') return false;
        // Checked before the multiply, so value * 8 + 7 cannot wrap.
        if (value > (UINT64_MAX >> 3)) return false;
        value = value * 8 + (c - '0');
        any = true;
    }
    return any;
}

// Sums all 512 bytes with the eight checksum bytes at 148 counted as spaces, and compares the
// total with the octal value stored there.
bool checksum_holds(const unsigned char* header) {
    std::uint64_t stored = 0;
    if (!octal(header, 148, 8, stored)) return false;
    std::uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

// The first all-zero block ends the archive; nothing after it is read.
bool all_zero(const unsigned char* block) {
    for (size_t i = 0; i < kBlock; ++i) {
        if (block[i] != 0) return false;
    }
    return true;
}

// The entry's path below the destination, or empty when it must be refused. "." alone
// (the archive's own top folder) comes back as ".".
std::string safe_relative(std::string name) {
    // Collapses empty and "." parts: "./bin//quillharbor" gives "bin/quillharbor" and "./" gives
    // ".". A leading slash or any ".." part, as in "a/../b", gives empty. The <= bound lets the
    // last part, after the final slash, be examined too.
    if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') return {};
    std::string result;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return {};
        if (!part.empty() && part != ".") {
            if (!result.empty()) result += '/';
            result += part;
        }
        start = end + 1;
    }
    return result.empty() ? "." : result;
}

}  // namespace

// Parses pax records and answers the value of the last "path" key, or empty when there is none.
// "16 path=bin/abc\n" is 16 bytes in all: two digits, the space, twelve of body and the newline.
Result<std::string> pax_path(std::string_view records) {
    const auto damaged = [] { return fail("the update package's archive is damaged"); };
    std::string path;
    size_t at = 0;
    while (at < records.size()) {
        const size_t left = records.size() - at;
        // "<length> <key>=<value>\n", the length counting the whole record in decimal digits.
        size_t digits = 0;
        std::uint64_t length = 0;
        while (digits < left && records[at + digits] >= '0' && records[at + digits] <= '9') {
            length = length * 10 + static_cast<std::uint64_t>(records[at + digits] - '0');
            ++digits;
            // Checked at every digit, so that twenty digits cannot wrap around.
            if (length > left) return damaged();
        }
        // No digits, no room left for the space, or some other character after the digits all mark
        // a damaged record.
        if (digits == 0 || digits >= left || records[at + digits] != ' ') return damaged();
        if (length < digits + 3) return damaged();  // the space, one key character and the newline
        const std::string_view record = records.substr(at, static_cast<size_t>(length));
        // The length check in the digit loop keeps the record inside what is left, so substr
        // cannot come up short.
        if (record.back() != '\n') return damaged();
        // The body leaves out the length, its space and the final newline, here "path=bin/abc".
        const std::string_view body = record.substr(digits + 1, record.size() - digits - 2);
        const size_t equals = body.find('=');
        // An empty key or a record without '=' is damaged.
        if (equals == std::string_view::npos || equals == 0) return damaged();
        if (body.substr(0, equals) == "path") path = std::string(body.substr(equals + 1));
        at += static_cast<size_t>(length);
    }
    return path;
}

namespace {

// Opens the path with the given flags only to fsync it; used for folders, whose entries become
// durable that way.
Result<void> sync_fd_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) return fail(os_error_text(err));
    return {};
}

}  // namespace

// Rewinds first because the descriptor may already have been read through. The byte limit counts
// only regular files' content.
Result<void> unpack_tar_gz(int fd, const std::string& destination, std::uint64_t max_bytes) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return fail("the update package could not be read: " + os_error_text(errno));
    GzipStream stream(fd);
    unsigned char header[kBlock];
    std::vector<unsigned char> data;
    std::uint64_t unpacked = 0;
    std::string long_name;
    // Starts with the destination; the set flushes each folder once however many files went into
    // it.
    std::set<std::string> folders{destination};
    const std::string refused = "the update package holds an entry that may not be unpacked";

    while (true) {
        if (!stream.read(header, kBlock)) {
            return fail(stream.error().empty() ? "the update package ends before its last entry" : stream.error());
        }
        if (all_zero(header)) break;  // the end marker
        if (!checksum_holds(header)) return fail("the update package's archive is damaged");
        std::uint64_t size = 0;
        if (!octal(header, 124, 12, size)) return fail("the update package's archive is damaged");
        std::uint64_t mode = 0;
        (void)octal(header, 100, 8, mode);
        const char type = static_cast<char>(header[156]);
        // Checked before any content is read; the separate size test rejects huge sizes before the
        // sum can overflow.
        if (size > max_bytes || unpacked + size > max_bytes) return fail("the update package unpacks to more than allowed");

        std::string name = field(header, 0, 100);
        // ustar headers split long paths into a prefix at byte 345 and the name.
        if (std::memcmp(header + 257, "ustar", 5) == 0) {
            const std::string prefix = field(header, 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        // A name from a preceding 'L' or 'x' entry replaces this header's name and applies to this
        // one entry only.
        if (!long_name.empty()) {
            name = long_name;
            long_name.clear();
        }

        // Rounds up to whole blocks: 1000 bytes take 1024, and 0 takes 0.
        const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
        auto read_content = [&](bool keep) -> Result<void> {
            // Keeping reads the padded content and trims the padding; skipping reads block by
            // block and keeps nothing.
            data.resize(keep ? static_cast<size_t>(padded) : 0);
            if (keep) {
                if (padded > 0 && !stream.read(data.data(), static_cast<size_t>(padded))) {
                    return fail(stream.error());
                }
                data.resize(static_cast<size_t>(size));
                return {};
            }
            unsigned char skip[kBlock];
            // padded is a multiple of kBlock, so left reaches exactly zero.
            for (std::uint64_t left = padded; left > 0; left -= kBlock) {
                if (!stream.read(skip, kBlock)) return fail(stream.error());
            }
            return {};
        };

        if (type == 'L' || type == 'x') {
            // Name entries are held in memory, so they are capped at 64 KiB and do not count
            // towards the byte limit.
            if (size > 64 * 1024) return fail(refused);
            if (auto read = read_content(true); !read) return read;
            std::string text(data.begin(), data.end());
            if (type == 'L') {
                // Constructing from c_str stops at the first NUL, dropping the name's terminator
                // and padding.
                long_name = std::string(text.c_str());
            } else {
                auto path = pax_path(text);
                if (!path) return fail(path.error());
                // A pax entry without a path key leaves the name empty, so the next header's own
                // name is used.
                long_name = std::move(*path);
            }
            continue;
        }
        // Global pax headers are skipped.
        if (type == 'g') {
            if (auto read = read_content(false); !read) return read;
            continue;
        }
        const std::string relative = safe_relative(name);
        if (relative.empty()) return fail(refused);
        // "." stands for the destination itself.
        const std::string target = relative == "." ? destination : join_path(destination, relative);

        if (type == '5') {
            // The archive's top folder already exists as the destination, so nothing is created
            // for it.
            if (relative != ".") {
                if (auto made = create_directories(target, 0700); !made) {
                    return fail("the update could not be unpacked: " + made.error());
                }
                folders.insert(target);
            }
            if (auto read = read_content(false); !read) return read;
            continue;
        }
        // Links, devices and every other type are refused, as is a file named ".".
        if ((type != '0' && type != '\0') || relative == ".") return fail(refused);

        if (auto made = create_directories(parent_path(target), 0700); !made) {
            return fail("the update could not be unpacked: " + made.error());
        }
        folders.insert(parent_path(target));
        // Only the owner's execute bit carries over: 0755 becomes 0700 and 0644 becomes 0600.
        const mode_t file_mode = (mode & 0100) != 0 ? 0700 : 0600;
        // O_EXCL and O_NOFOLLOW make any existing path fail instead of being written through, so a
        // repeated file name is caught here.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
        if (out < 0) {
            if (errno == EEXIST) return fail("the update package holds the same file twice");
            return fail("the update could not be unpacked: " + os_error_text(errno));
        }
        std::string failure;
        unsigned char chunk[kBlock];
        // Reads whole blocks but writes only the `take` bytes still owed: 1000 bytes are written
        // as 512 and then 488, and the last block's padding is consumed unwritten.
        for (std::uint64_t left = size; left > 0 && failure.empty();) {
            if (!stream.read(chunk, kBlock)) {
                failure = stream.error();
                break;
            }
            const size_t take = static_cast<size_t>(std::min<std::uint64_t>(left, kBlock));
            size_t done = 0;
            while (done < take) {
                const ssize_t w = ::write(out, chunk + done, take - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    failure = "the update could not be unpacked: " + os_error_text(errno);
                    // This break leaves only the write loop; the outer loop stops on the non-empty
                    // failure.
                    break;
                }
                done += static_cast<size_t>(w);
            }
            left -= take;
        }
        // Each file is flushed before it is closed, so the folder flush below covers whole files.
        if (failure.empty() && ::fsync(out) != 0) failure = "the update could not be unpacked: " + os_error_text(errno);
        ::close(out);
        if (!failure.empty()) return fail(failure);
        // Counted only once the file is fully written; the limit check above uses this running
        // total.
        unpacked += size;
    }

    // A rename of the folder is only as durable as the entries inside it.
    for (const auto& folder : folders) {
        // Without this the version folder's later rename could outlast the entries inside it.
        if (auto synced = sync_fd_path(folder, O_RDONLY | O_DIRECTORY); !synced) {
            return fail("the update could not be unpacked: " + synced.error());
        }
    }
    return {};
}

}  // namespace quillharbor::services::updater
