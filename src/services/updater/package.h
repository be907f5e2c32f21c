#pragma once
// Unpacking the update package: a gzip-compressed tar archive of regular files and folders.
// Anything else in it (links, devices, absolute names, "..") refuses the whole package, so
// nothing it holds can land outside the folder it is unpacked into.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillharbor::services::updater {

// Unpacks the archive read from the start of `fd` into the folder `destination`, which
// must exist and be empty. Files are written 0600 (0700 when executable), folders 0700,
// each file flushed to disk. Stops when the unpacked bytes would exceed `max_bytes`.
Result<void> unpack_tar_gz(int fd, const std::string& destination, std::uint64_t max_bytes);

// The "path" of a pax extended header's records ("<length> <key>=<value>\n" each), empty
// when none names one. A record whose length does not fit what is left refuses the package.
Result<std::string> pax_path(std::string_view records);

}  // namespace quillharbor::services::updater
