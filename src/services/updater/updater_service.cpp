/*
 * Serves the updater commands. check fetches the release manifest, keeps its offer under a
 * numbered rid and describes it to the page. download_and_install later takes that rid and
 * downloads the package into a private folder beside the program. It then verifies the package
 * against the configured key, installs it and asks the lifecycle to restart into it. Offers live
 * in a map guarded by a mutex, and an atomic flag allows one installation at a time. Each check
 * clears earlier offers, so only the latest rid stays valid.
 */
#include "services/updater/updater_service.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "services/log.h"
#include "services/updater/handover.h"
#include "services/updater/install.h"
#include "services/updater/manifest.h"
#include "services/updater/signature.h"
#include "services/updater/transfer.h"
#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor::services::updater {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kManifestCap = 1024 * 1024;
constexpr long kDefaultTimeoutMs = 10'000;
// Progress events are merged until 64 KiB have piled up or 100 ms have passed since the last one.
constexpr std::uint64_t kProgressEvery = 64 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// A whole number within [low, high] at `key`, flat (as the decoder checked it) or inside
// "options" (a nested key, checked here); nothing otherwise.
std::optional<long> number_at(const Args& args, const char* key, long low, long high) {
    // Flat args are tried before "options", and a non-number is skipped. A number outside the
    // range ends the search with nothing rather than trying the other object. Values are truncated
    // toward zero, so 1500.7 gives 1500.
    const Json& options = args.value("options");
    for (const Json* object : {&args.object(), options.is_object() ? &options : nullptr}) {
        if (object == nullptr) continue;
        auto it = object->find(key);
        if (it == object->end() || !it->is_number()) continue;
        const double value = it->get<double>();
        if (!(value >= static_cast<double>(low)) || !(value <= static_cast<double>(high))) return std::nullopt;
        return static_cast<long>(value);
    }
    return std::nullopt;
}

// Takes the channel id from an object under "channel", or else "onEvent", that holds an unsigned
// "__channel__". When neither has one, no events are sent.
std::optional<std::uint32_t> channel_of(const Json& args) {
    for (const char* key : {"channel", "onEvent"}) {
        auto it = args.find(key);
        if (it == args.end() || !it->is_object()) continue;
        auto id = it->find("__channel__");
        if (id != it->end() && id->is_number_unsigned()) return id->get<std::uint32_t>();
    }
    return std::nullopt;
}

// A private folder for one download, removed with everything in it.
class TemporaryFolder {
public:
    // mkdtemp replaces the XXXXXX and creates a folder only its owner can use. On failure the path
    // stays empty and errno is kept for the message.
    explicit TemporaryFolder(const std::string& parent) {
        std::string pattern = join_path(parent, ".download-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        else error_ = errno;
    }
    // Removal errors are ignored; install clears leftover ".download-" folders before each
    // download.
    ~TemporaryFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }
    int error() const { return error_; }

private:
    std::string path_;
    int error_ = 0;
};

class UpdaterService final : public Service, public std::enable_shared_from_this<UpdaterService> {
public:
    UpdaterService(ports::Channels& channels, ports::Lifecycle& lifecycle, UpdaterSettings settings,
                   ExecutableLocator locate)
        : channels_(channels), lifecycle_(lifecycle), settings_(std::move(settings)), locate_(std::move(locate)) {}

    const ServiceDeclaration& declaration() const override { return updater_declaration(); }

    // The commands' bodies.
    Outcome check(const Args& args) {
        // A missing or out-of-range timeout takes 10 s, and others are clamped to 1–120 s. So 500
        // gives 1,000 ms, 3,600,000 gives 120,000 ms, and 3,600,001 is out of range and gives
        // 10,000 ms.
        const long timeout = std::clamp(number_at(args, "timeout", 0, 3'600'000).value_or(kDefaultTimeoutMs), 1000L,
                                        120'000L);
        // An update this build could never verify is not worth offering.
        if (auto key = parse_public_key(settings_.public_key); !key) return failed("update check", key.error());
        TransferSettings transfer{settings_.ca_file};
        auto body = fetch_document(settings_.endpoint, transfer, std::chrono::milliseconds(timeout), kManifestCap);
        if (!body) return failed("update check", body.error());
        auto offer = read_manifest(*body, settings_.running_version, platform_key());
        if (!offer) return failed("update check", offer.error());

        // A copy that cannot replace itself still hears of a newer version, but is never
        // urged to install what it cannot.
        std::optional<ProgramFolder> folder;
        if (auto executable = locate_()) {
            if (auto found = locate_program_folder(*executable)) folder = std::move(*found);
        }
        // A version that would not start is not urged again; once the server offers another
        // one, that failure is history.
        std::optional<StartFailure> start_failure;
        if (folder) start_failure = recorded_start_failure(folder->root);
        // Example: a failure recorded for 2.1 is kept while the server offers 2.1. It is forgotten
        // when the server offers 2.2 or nothing.
        if (start_failure && (!offer->has_value() || (*offer)->version != start_failure->version)) {
            forget_start_failure(folder->root);
            start_failure.reset();
        }

        // The map is replaced under the lock. An installation already running holds its own copy
        // of its offer, while earlier rids stop being found.
        std::lock_guard lock(mutex_);
        offers_.clear();
        if (!offer->has_value()) {
            log_target("updater")->info("no newer version is offered");
            return Outcome::success(nullptr);
        }
        // Rids start at 1 and keep growing across checks, so the new offer gets a number no
        // earlier answer used.
        const std::uint32_t rid = next_rid_++;
        ReleaseOffer& kept = offers_[rid] = std::move(**offer);
        log_target("updater")->info("a newer version is offered");
        Json answer = Json::object();
        answer["version"] = kept.version;
        if (!kept.notes.empty()) answer["body"] = kept.notes;
        answer["date"] = kept.pub_date;
        answer["currentVersion"] = settings_.running_version;
        answer["rawJson"] = kept.raw;
        answer["rid"] = rid;
        // True only when the program folder was found; the offer is described either way.
        answer["installable"] = folder.has_value();
        if (start_failure) {
            static const char* const kinds[] = {"exited", "signal", "silent"};
            answer["startFailure"] = Json{{"version", start_failure->version},
                                          {"kind", kinds[static_cast<int>(start_failure->kind)]},
                                          {"detail", start_failure->detail}};
        }
        return Outcome::success(std::move(answer));
    }

    void download_and_install(const Args& args, Respond respond) {
        // A download may take minutes; it gets a thread of its own instead of holding one of
        // the pool's few workers that every other service shares. The thread keeps its own
        // copy of what it reads.
        const std::int64_t rid = *args.integer("rid");
        // shared_from_this keeps the service alive until the detached thread ends. The channel is
        // read from args here, before args go out of reach.
        std::thread([self = shared_from_this(), rid, channel = channel_of(args.object()), respond = std::move(respond)] {
            respond(self->download_and_install(rid, channel));
        }).detach();
    }

private:
    Outcome download_and_install(std::int64_t requested, std::optional<std::uint32_t> channel) {
        // Rids outside 1..UINT32_MAX can never be keys of offers_, so they are treated as unknown.
        const std::optional<std::int64_t> rid =
            requested >= 1 && requested <= static_cast<std::int64_t>(UINT32_MAX) ? std::optional(requested) : std::nullopt;
        std::optional<ReleaseOffer> offer;
        {
            std::lock_guard lock(mutex_);
            if (rid) {
                auto it = offers_.find(static_cast<std::uint32_t>(*rid));
                // Copied, so a check running meanwhile can clear the map without touching this
                // installation.
                if (it != offers_.end()) offer = it->second;
            }
        }
        if (!offer) return Outcome::failure("this update offer is no longer valid; look for updates again");
        bool expected = false;
        // Only the caller that turns the flag from false to true goes on. Release turns it back on
        // every return below, success or failure.
        if (!installing_.compare_exchange_strong(expected, true)) {
            return Outcome::failure("an update is already being installed");
        }
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = false; }
        } release{installing_};

        auto outcome = install(*offer, channel);
        if (!outcome) return failed("update installation", outcome.error());
        log_target("updater")->info("the update is installed; the next start runs it");
        if (auto executable = locate_()) {
            if (auto folder = locate_program_folder(*executable)) forget_start_failure(folder->root);
        }
        lifecycle_.set_restart_program(*outcome);
        return Outcome::success(nullptr);
    }

    Result<std::string> install(const ReleaseOffer& offer, std::optional<std::uint32_t> channel) {
        if (settings_.package_kind != "tar.gz") {
            return fail("this build installs packages of kind \"" + settings_.package_kind + "\", which is not supported");
        }
        // Everything that can be known before the download is checked first, so a user whose
        // copy cannot update never waits for the package.
        auto key = parse_public_key(settings_.public_key);
        if (!key) return fail(key.error());
        auto signature = parse_signature(offer.signature);
        if (!signature) return fail(signature.error());
        // Known before the download; what it says is proven with the package's signature below.
        if (auto named = check_signed_release(signature->trusted_comment, offer.version, platform_key()); !named) {
            return fail(named.error());
        }
        auto executable = locate_();
        if (!executable) return fail(executable.error());
        auto folder = locate_program_folder(*executable);
        if (!folder) {
            log_target("updater")->warn("cannot install beside {}", *executable);
            return fail(folder.error());
        }

        // Downloads that a killed process left behind go first.
        std::error_code listing_error;
        // Listing errors are ignored; without a listing nothing is removed and the download still
        // proceeds.
        for (const auto& entry : std::filesystem::directory_iterator(folder->root, listing_error)) {
            if (entry.path().filename().string().rfind(".download-", 0) == 0) {
                std::error_code ignored;
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
        TemporaryFolder temporary(folder->root);
        if (temporary.path().empty()) {
            return fail("the update could not be downloaded (making a private folder): " + os_error_text(temporary.error()));
        }
        const std::string package = join_path(temporary.path(), "package");
        // O_EXCL and O_NOFOLLOW make this create a fresh file rather than open an existing file or
        // a link. O_CLOEXEC keeps the descriptor out of programs started later.
        const int fd = ::open(package.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail("the update could not be downloaded (making its file): " + os_error_text(errno));
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};

        std::uint64_t pending = 0;
        auto last = Clock::now();
        auto send = [&](const char* event, Json data) {
            if (!channel) return;
            Json message = Json::object();
            message["event"] = event;
            message["data"] = std::move(data);
            channels_.emit(*channel, std::move(message));
        };
        // Sends what has piled up and restarts the 100 ms clock. Nothing is sent when nothing is
        // pending.
        auto flush = [&] {
            if (pending == 0) return;
            send("Progress", Json{{"chunkLength", pending}});
            pending = 0;
            last = Clock::now();
        };
        DownloadEvents events;
        events.started = [&](std::optional<std::uint64_t> length) {
            Json data = Json::object();
            if (length) data["contentLength"] = *length;
            send("Started", std::move(data));
        };
        events.progress = [&](std::uint64_t chunk) {
            // Whole chunks would be thousands of messages for one package; the page only adds them up.
            pending += chunk;
            // Example: 16 KiB chunks arriving quickly give one Progress of 65,536 bytes every four
            // chunks. A slow trickle is sent with the first chunk that arrives after 100 ms.
            if (pending >= kProgressEvery || Clock::now() - last >= kProgressInterval) flush();
        };
        // deadline_seconds stays 0, so download_to_file derives the deadline from the package cap.
        DownloadLimits limits{settings_.max_package_bytes, settings_.stall_seconds};
        if (auto downloaded = download_to_file(offer.url, TransferSettings{settings_.ca_file}, limits, fd, events);
            !downloaded) {
            // Pending progress is still sent before the failure returns, so the page's total
            // matches what arrived.
            flush();
            return fail(downloaded.error());
        }
        flush();
        send("Finished", Json::object());

        // The same open file is checked and then unpacked: nothing can swap it in between.
        if (auto verified = verify_file(fd, *key, *signature, settings_.max_package_bytes); !verified) {
            return fail(verified.error());
        }
        // The same descriptor goes on to installation, with four times the package cap as its byte
        // limit (800 MiB for a 200 MiB cap).
        return install_version(fd, *folder, offer.version, settings_.max_package_bytes * 4);
    }

    // Logs the failing step with its text and hands the same text to the caller.
    Outcome failed(const char* what, const std::string& text) {
        log_target("updater")->warn("{} failed: {}", what, text);
        return Outcome::failure(text);
    }

    ports::Channels& channels_;
    ports::Lifecycle& lifecycle_;
    UpdaterSettings settings_;
    ExecutableLocator locate_;
    std::mutex mutex_;
    std::map<std::uint32_t, ReleaseOffer> offers_;
    std::uint32_t next_rid_ = 1;
    std::atomic<bool> installing_{false};
};

}  // namespace

Result<std::string> running_executable() {
    // realpath resolves the /proc link to the executable's real path. It allocates the result,
    // which is freed after copying.
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (resolved == nullptr) return fail("the running program's file could not be found: " + os_error_text(errno));
    std::string path(resolved);
    ::free(resolved);
    return path;
}

Result<std::string> stable_program_path() {
    auto executable = running_executable();
    if (!executable) return executable;
    // For /opt/app/versions/2.1/bin/app the parent is bin and `versions` is /opt/app/versions, so
    // the root /opt/app goes to launch_path. Any other layout returns the executable itself.
    const std::string versions = parent_path(parent_path(parent_path(*executable)));
    if (file_name(parent_path(*executable)) == "bin" && file_name(versions) == "versions") {
        return launch_path(ProgramFolder{parent_path(versions), {}});
    }
    return executable;
}

// Binds command names, argument types and handlers. check takes an optional number "timeout".
// download_and_install needs an integer "rid", takes an optional object "channel" and answers
// through respond.
const ServiceDeclaration& updater_declaration() {
    // Both run on a worker: a check waits for the network, an installation for the download.
    static const ServiceDeclaration declaration{
        "updater",
        {{"check", {{"timeout", ArgType::number, true}}, Affinity::worker,
          [](UpdaterService& updater, const Args& args) { return updater.check(args); }},
         {"download_and_install", {{"rid", ArgType::integer}, {"channel", ArgType::object, true}}, Affinity::worker,
          [](UpdaterService& updater, const Args& args, Respond respond) {
              updater.download_and_install(args, std::move(respond));
          }}}};
    return declaration;
}

// Made as a shared_ptr because download_and_install calls shared_from_this, which needs an owning
// shared_ptr.
std::shared_ptr<Service> make_updater_service(ports::Channels& channels, ports::Lifecycle& lifecycle,
                                              UpdaterSettings settings, ExecutableLocator locate) {
    return std::make_shared<UpdaterService>(channels, lifecycle, std::move(settings), std::move(locate));
}

}  // namespace quillharbor::services::updater
