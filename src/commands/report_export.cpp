/*
 * Saves an exported report in three steps: the extension check, then the size check, then an
 * atomic write. Each refusal answers with a fixed sentence. register_report_export_commands
 * exposes this as the own command save_report_export, taking a path string and bytes.
 */
#include "commands/report_export.h"

#include "support/atomic_file.h"
#include "support/file_extension.h"

namespace quillharbor::commands {

namespace {

bool is_report_extension(std::string_view path) {
    // For example, "Report.PDF" passes, while "report.jpg" and a name without a dot fail.
    return has_extension(path, "png", LetterCase::ignored) || has_extension(path, "pdf", LetterCase::ignored);
}

}  // namespace

services::Outcome save_report_export(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (!is_report_extension(path)) {
        return services::Outcome::failure("报告只能导出为 .png 或 .pdf 文件");
    }
    // The limit is 12 × 1024 × 1024 = 12582912 bytes; exactly that many passes, one more or zero
    // bytes is refused.
    if (bytes.empty() || bytes.size() > kReportExportLimit) {
        return services::Outcome::failure("报告文件为空或超过 12 MB，已拒绝保存");
    }
    // A view over the vector's bytes with no copy, valid while bytes lives through the write.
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
