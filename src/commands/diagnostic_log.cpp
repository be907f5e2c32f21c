/*
 * Builds a plain-text diagnostic report and saves it at a chosen path. The path must end in ".txt"
 * and be absolute, and the page's error record has a size cap. The report starts with a header
 * (time, version, architecture), then the page errors, then the newest ".log" files from the log
 * folder. Each log file is read without following links and must be valid UTF-8; a file that fails
 * is noted in place instead of stopping the export. DiagnosticLogSources supplies the version,
 * clock and log folder; the default set uses the build version, the system clock and the service
 * log folder.
 */
#include "commands/diagnostic_log.h"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "config/version.h"
#include "services/log.h"
#include "support/atomic_file.h"
#include "support/environment.h"
#include "support/file_extension.h"
#include "support/file_listing.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/small_file.h"
#include "support/utf8.h"

namespace quillharbor::commands {
namespace {

using services::Outcome;

// Chosen at compile time from the compiler's predefined architecture macros; any other target
// reports "unknown".
constexpr std::string_view kArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

// Seconds from 1601-01-01 to 1970-01-01, times 10^7.
constexpr std::int64_t kIntervalsBefore1970 = 116444736000000000;

// The code point at `at` of valid UTF-8, moving `at` past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // The sequence length comes from the lead byte: "é" is C3 A9, so C3 gives length 2 and value
    // 0x03, and A9 then gives (0x03 << 6) | 0x29 = 0xE9.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Stops at the end of the text so a truncated sequence reads no further, though `at` still
    // moves by the full length.
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += length;
    return value;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Empty text counts as blank, so an empty page record is exported as "[]".
bool is_blank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_unicode_white_space(next_code_point(text, at))) return false;
    }
    return true;
}

// The ".log" entries of the folder, whatever their type, so that one that cannot be read is
// named in the export. A folder that cannot be listed has none.
std::vector<ListedFile> collect_log_files(const std::string& folder) {
    auto entries = list_entries(folder);
    if (!entries) return {};
    // Entries are kept by name only, so a directory or link ending in ".log" stays and its read
    // failure is reported.
    std::erase_if(*entries, [](const ListedFile& entry) { return !has_extension(entry.name, "log"); });
    return std::move(*entries);
}

// A log file's whole text. Not through a link, so a link planted in the folder cannot leak
// another file.
Result<std::string> read_log_text(const std::string& path) {
    SmallFile file = read_small_file(path, kMaxLogFileBytes, Links::refuse);
    switch (file.failure) {
        case SmallFile::Failure::none: break;
        // A non-regular entry reports EISDIR for a directory and EINVAL for anything else.
        case SmallFile::Failure::not_regular: return fail(os_error_text(file.error == EISDIR ? EISDIR : EINVAL));
        case SmallFile::Failure::too_large: return fail(os_error_text(EFBIG));
        case SmallFile::Failure::cannot_open:
        case SmallFile::Failure::cannot_read: return fail(os_error_text(file.error));
    }
    if (!is_valid_utf8(file.bytes)) return fail("内容不是有效的 UTF-8 文本");
    return std::move(file.bytes);
}

}  // namespace

DiagnosticLogSources default_diagnostic_log_sources() {
    return {
        config::kVersion,
        [] { return std::chrono::system_clock::now(); },
        []() -> Result<std::string> { return services::log_directory(process_environment()); },
    };
}

// Letter case is ignored, so "report.TXT" passes.
bool has_txt_extension(std::string_view path) { return has_extension(path, "txt", LetterCase::ignored); }

std::string file_time_text(std::chrono::system_clock::time_point time) {
    // A time 150 ns before 1970 gives -150 / 100 = -1 with remainder -50, so intervals becomes -2.
    // Truncation alone would give -1.
    const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Floor division, so a clock before 1970 still counts whole intervals from 1601.
    std::int64_t intervals = since_1970 / 100;
    if (since_1970 % 100 < 0) --intervals;
    return "SystemTime { intervals: " + std::to_string(intervals + kIntervalsBefore1970) + " }";
}

Outcome export_diagnostic_log(const std::string& path, const std::string& frontend_errors,
                              const DiagnosticLogSources& sources) {
    // All argument checks come before the log folder is touched or anything is written.
    if (!has_txt_extension(path)) return Outcome::failure("诊断日志必须保存为 .txt 文件");
    if (frontend_errors.size() > kMaxFrontendErrorsBytes) return Outcome::failure("页面异常记录过大，已拒绝导出");

    // A relative path would land wherever the program happened to start.
    if (!is_absolute_path(path)) return Outcome::failure("无法保存诊断日志：保存位置必须是完整路径");

    const auto now = sources.now();
    std::string text;
    text += "栖羽台诊断日志\n";
    text += "生成时间：" + file_time_text(now) + "\n";
    text += "应用版本：" + sources.version + "\n";
    text += "操作系统：linux ";
    text += kArchitecture;
    text += "\n\n";
    text += "说明：本文件不包含待办、专注内容或账号密码。发送前仍建议自行查看。\n\n";
    text += "=== 页面异常 ===\n";
    text += is_blank(frontend_errors) ? std::string("[]") : frontend_errors;
    text += "\n\n=== 应用运行日志 ===\n";

    // Without a log folder the whole export fails and no file is written.
    auto folder = sources.log_directory();
    if (!folder) return Outcome::failure("无法定位日志目录：" + folder.error());

    std::vector<ListedFile> files = collect_log_files(*folder);
    sort_by_modified(files);
    // Keeps only the last kLogFilesExported entries after sorting. With fewer files, `first` is 0
    // and every file is included.
    const std::size_t first = files.size() > kLogFilesExported ? files.size() - kLogFilesExported : 0;
    for (std::size_t i = first; i < files.size(); ++i) {
        // File names may hold any bytes, so they are made valid UTF-8 before going into the text.
        text += "\n--- " + to_valid_utf8(files[i].name) + " ---\n";
        auto content = read_log_text(join_path(*folder, files[i].name));
        if (content) {
            text += *content;
        } else {
            text += "[无法读取：" + content.error() + "]\n";
        }
    }

    // The report is written in one atomic step, readable only by the user.
    if (auto written = save_file_atomic(path, text, NewFileMode::private_to_user); !written) {
        return Outcome::failure("无法保存诊断日志：" + written.error());
    }
    return Outcome::success(path);
}

Outcome export_diagnostic_log(const std::string& path, const std::string& frontend_errors) {
    return export_diagnostic_log(path, frontend_errors, default_diagnostic_log_sources());
}

// Both arguments must be strings. The export then uses the default sources.
void register_diagnostic_log_commands(CommandRegistry& registry) {
    registry.add_own("export_diagnostic_log", {{"path", ArgType::string}, {"frontendErrors", ArgType::string}},
                     [](const Args& args, CommandContext&) {
                         return export_diagnostic_log(*args.text("path"), *args.text("frontendErrors"));
                     });
}

}  // namespace quillharbor::commands
