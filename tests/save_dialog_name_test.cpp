#include <gtest/gtest.h>

#include "services/save_dialog_name.h"

using namespace quillharbor::services;
using quillharbor::ports::FileFilter;

TEST(SaveDialogName, AddsTheFirstFilterExtensionOnlyWhenTheNameHasNone) {
    const std::vector<FileFilter> png = {{"PNG 图片", {"png"}, {}}, {"PDF 文档", {"pdf"}, {}}};
    struct Case {
        const char* path;
        std::vector<FileFilter> filters;
        const char* answer;
    } cases[] = {
        {"/home/u/报告", png, "/home/u/报告.png"},
        {"/home/u/报告.png", png, "/home/u/报告.png"},
        // another extension is the user's choice; the command refuses it with its own message
        {"/home/u/报告.jpg", png, "/home/u/报告.jpg"},
        {"/home/u/report.PDF", png, "/home/u/report.PDF"},
        // a name that is only a leading dot has no extension
        {"/home/u/.png", png, "/home/u/.png.png"},
        {"/home/u.d/report", png, "/home/u.d/report.png"},
        {"/home/u/report", {}, "/home/u/report"},
        {"/home/u/report", {{"全部", {"*"}, {}}}, "/home/u/report"},
        {"/home/u/report", {{"空", {}, {}}}, "/home/u/report"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_default_extension(c.path, c.filters), c.answer) << c.path;
    }
}
