// What the build embeds into the core: the migrations byte for byte, and the program icon
// made from the page's logo.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "support/embedded.h"
#include "test_files.h"

using namespace quillharbor;

namespace {

TEST(EmbeddedFiles, MigrationsAreTheSqlFilesInNameOrderByteForByte) {
    std::vector<std::filesystem::path> sources;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QH_SOURCE_DIR) + "/src/migrations")) {
        if (entry.path().extension() == ".sql") sources.push_back(entry.path());
    }
    std::sort(sources.begin(), sources.end());
    const auto& embedded = embedded_migrations::files();
    ASSERT_EQ(embedded.size(), sources.size());
    ASSERT_FALSE(sources.empty());
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(embedded[i].name, sources[i].filename().string());
        EXPECT_EQ(embedded[i].text, testfiles::read_text(sources[i].string())) << sources[i];
    }
    EXPECT_THROW(embedded_text(embedded, "9999_missing.sql"), std::logic_error);
}

TEST(EmbeddedFiles, ProgramIconIsTheLogo) {
    const auto icon = config::default_window_icon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    const auto pixel = [&](int x, int y) {
        const unsigned char* p = &icon.rgba[(y * 32 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // The logo's transparent corner, its orange frame and its cream centre, not premultiplied.
    struct Case {
        int x, y;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {0, 0, {0, 0, 0, 0}},
        {31, 31, {0, 0, 0, 0}},
        {4, 16, {0xf0, 0x80, 0x30, 0xff}},
        {16, 4, {0xf0, 0x80, 0x30, 0xff}},
        {16, 16, {0xff, 0xf3, 0xde, 0xff}},
        {13, 18, {0xff, 0xf3, 0xde, 0xff}},
    };
    for (const auto& c : cases) {
        if (c.rgba[3] == 0) EXPECT_EQ(pixel(c.x, c.y)[3], 0) << c.x << "," << c.y;
        else EXPECT_EQ(pixel(c.x, c.y), c.rgba) << c.x << "," << c.y;
    }
    // The application hands the same pixels to the window and the tray.
    EXPECT_EQ(config::generated_context(config::packed_page()).default_icon.rgba, icon.rgba);
}

}  // namespace
