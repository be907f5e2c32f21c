#include "commands/report_export.h"

#include "support/atomic_file.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace quillharbor::commands {

namespace {

bool is_report_extension(std::string_view extension) {
    if (extension.empty() || !is_valid_utf8(extension)) return false;
    std::string lower(extension);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "png" || lower == "pdf";
}

}  // namespace

services::Outcome save_report_export(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const auto extension = path_extension(path);
    if (!extension || !is_report_extension(*extension)) {
        return services::Outcome::failure("报告只能导出为 .png 或 .pdf 文件");
    }
    if (bytes.empty() || bytes.size() > kReportExportLimit) {
        return services::Outcome::failure("报告文件为空或超过 12 MB，已拒绝保存");
    }
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Reports are made to be passed on: a new one is readable as any document is.
    if (auto written = save_file_atomic(path, content, NewFileMode::shared); !written) {
        return services::Outcome::failure("无法保存报告：" + written.error());
    }
    return services::Outcome::success();
}

void register_report_export_commands(CommandRegistry& registry) {
    registry.add_own("save_report_export", {{"path", ArgType::string}, {"bytes", ArgType::bytes}},
                     [](const Args& args, CommandContext&) {
                         return save_report_export(*args.text("path"), *args.bytes("bytes"));
                     });
}

}  // namespace quillharbor::commands
