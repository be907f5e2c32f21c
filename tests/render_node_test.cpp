/*
 * Checks has_gpu_render_node against dri folders built under a fresh temporary folder. Each case
 * either makes the folder or leaves it out, fills it with one-byte files set to the listed modes,
 * and compares the answer for that path with the expected one. Only a render node the process can
 * open gives true. A display card node alone gives false, and an unopenable render node does not
 * hide a later usable one.
 */
#include "support/render_node.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Case {
    const char* what;
    std::vector<std::pair<std::string, mode_t>> entries;  // name and mode; a missing list means no folder
    bool folder;
    bool expected;
};

TEST(RenderNode, DecidesFromTheDriFolder) {
    const std::vector<Case> cases = {
        {"no /dev/dri at all (a virtual display, a container)", {}, false, false},
        {"an empty folder", {}, true, false},
        {"only a display card node", {{"card0", 0600}}, true, false},
        {"a render node we may open", {{"card0", 0600}, {"renderD128", 0600}}, true, true},
        {"a render node we may not open", {{"renderD128", 0000}}, true, false},
        {"the second render node is the usable one", {{"renderD128", 0000}, {"renderD129", 0600}}, true, true},
    };
    // Root opens files whatever their mode says, so the unreadable cases mean nothing there.
    const bool root = geteuid() == 0;
    for (const auto& c : cases) {
        const testfiles::TempFolder folder("qh-dri");
        ASSERT_FALSE(folder.path().empty());
        const fs::path base(folder.path());
        const fs::path dri = base / "dri";
        if (c.folder) fs::create_directory(dri);
        bool unreadable = false;
        for (const auto& [name, mode] : c.entries) {
            // Each node is a one-byte regular file whose mode is set only after writing, so mode
            // 0000 leaves it unopenable for anyone but root.
            std::ofstream(dri / name).put('x');
            chmod((dri / name).c_str(), mode);
            if (mode == 0) unreadable = true;
        }
        // Skips only the root cases whose false answer rests on an unopenable node; the mixed case
        // expects true, so it still runs as root.
        if (!(root && unreadable && !c.expected)) {
            EXPECT_EQ(quillharbor::has_gpu_render_node(dri.c_str()), c.expected) << c.what;
        }
    }
}

}  // namespace
