#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace quillharbor {

// Whether this machine offers a GPU render node we may use. Without one, Mesa can only
// composite in software, which costs more memory and CPU than painting the page directly.
inline bool has_gpu_render_node(const char* folder = "/dev/dri") {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
        const std::string path = std::string(folder) + "/" + entry->d_name;
        if (access(path.c_str(), R_OK | W_OK) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace quillharbor
