/*
 * Reports whether a speech-model file is on disk and downloads it when it is not, publishing
 * start, progress and completion as app events. Both commands check the model name before building
 * a path from it. A download goes through a fixed order: existing file, process-wide slot for the
 * name, target folder, HTTP client, then a stream whose callbacks open and fill a ".part" file
 * that is renamed at the end. Early returns carry no cleanup code, because the slot and the
 * partial file release themselves in their destructors.
 */
#include "commands/whisper_local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "framework/guarded.h"
#include "framework/log.h"
#include "utils/os_error.h"
#include "utils/utf8.h"

namespace corvanta::commands {
namespace {

constexpr const char* kModule = "whisper_local";
constexpr uint64_t kMiB = 1048576;
constexpr std::chrono::seconds kDownloadLimit{300};

const fw::log::ModuleTarget target(kModule);

// The name goes into a file name and a URL path: nothing in it may leave the model folder or
// change the URL (separators, "..", query or fragment marks, escapes, blanks, control bytes).
fw::Result<void> check_model_name(const std::string& model) {
    bool bad = model.find("..") != std::string::npos;
    // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass the test; as negative
    // chars they would fall under c <= 0x20 and be refused.
    for (unsigned char c : model) {
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || c <= 0x20 || c == 0x7F) bad = true;
    }
    if (bad) return fw::Error("Invalid model name: " + lossy_utf8(model));
    return fw::Ok();
}

std::string model_url(const std::string& host, const std::string& model) {
    // Trailing slashes go first, so a host setting with or without them gives the same URL with a
    // single slash before the path.
    std::string h = host;
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + "/whisper.cpp/resolve/main/ggml-" + model + ".bin";
}

// Models being downloaded by this process; a second download of one of them is refused.
fw::Guarded<std::set<std::string>>& in_progress() {
    // A function-local static is built on first use, and the language makes that initialization
    // thread-safe.
    static fw::Guarded<std::set<std::string>> set;
    return set;
}

// Holds a model name in the shared set for the lifetime of the object. insert() reports false when
// the name is already there, and taken_ remembers this, so the destructor of a refused slot leaves
// the entry of the running download in place.
class DownloadSlot {
public:
    explicit DownloadSlot(std::string model) : model_(std::move(model)) {
        auto l = in_progress().lock_ignoring_poison();
        taken_ = l->insert(model_).second;
    }
    ~DownloadSlot() {
        if (!taken_) return;
        auto l = in_progress().lock_ignoring_poison();
        l->erase(model_);
    }
    bool taken() const { return taken_; }

private:
    std::string model_;
    bool taken_ = false;
};

// Owns the unfinished file: unless keep is set, destruction closes the descriptor and deletes the
// file. An empty path means that nothing was opened, so there is nothing to delete.
struct PartialFile {
    std::filesystem::path path;
    int fd = -1;
    bool keep = false;
    ~PartialFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

std::filesystem::path whisper_model_path(const std::filesystem::path& roaming_base, const std::string& model) {
    std::filesystem::path base = roaming_base.empty() ? std::filesystem::path(".") : roaming_base;
    return base / "corvanta" / "whisper" / ("ggml-" + model + ".bin");
}

fw::Result<WhisperModelStatus> get_whisper_model_status(fw::App& app, std::string model) {
    if (auto ok = check_model_name(model); !ok) return std::move(ok).take_error();
    auto path = whisper_model_path(app.paths().roaming_base, model);
    WhisperModelStatus s;
    s.model = model;
    s.path = lossy_utf8(path.string());
    struct stat st{};
    s.downloaded = ::stat(path.c_str(), &st) == 0;
    // Whole MiB, rounded down: 1572864 bytes give 1, and a file under 1048576 bytes gives 0 while
    // downloaded is still true.
    if (s.downloaded) s.size_mb = static_cast<uint64_t>(st.st_size) / kMiB;
    return s;
}

namespace whisper_local_detail {

fw::Result<bool> download(fw::App& app, const std::string& model, http::Limits limits) {
    if (auto ok = check_model_name(model); !ok) return std::move(ok).take_error();
    const auto path = whisper_model_path(app.paths().roaming_base, model);
    struct stat st{};
    // A model already on disk ends here with only the completion event, so listeners must not
    // count on a start event before it.
    if (::stat(path.c_str(), &st) == 0) {
        app.emit(kDownloadCompleteEvent, fw::Json{{"cached", true}, {"model", model}});
        return true;
    }
    // Declared before the partial file, hence destroyed after it: the .part file is gone before
    // the name becomes free for another download.
    DownloadSlot slot(model);
    if (!slot.taken()) return fw::Error("Model " + model + " is already being downloaded");

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fw::Error("Failed to create whisper model dir: " + os_error(ec.value()));

    const std::string url = model_url(app.setting(kModelHostSetting), model);
    fw::log::info(target(), "[WhisperLocal] Downloading model " + model + " from " + url);
    app.emit(kDownloadStartEvent, fw::Json{{"model", model}});

    auto client = http::Client::create();
    if (!client) return fw::Error("HTTP client error: " + client.error());

    // Written beside the model under another name and renamed when whole, so an interrupted
    // download never counts as a downloaded model.
    PartialFile part;
    uint64_t total = 0, written = 0;
    std::string failure;
    http::Sink sink;
    sink.on_head = [&](const http::Head& h) {
        if (h.status < 200 || h.status > 299) {
            failure = "Download failed: HTTP " + std::to_string(h.status) + " " + http::reason_phrase(h.status);
            return false;
        }
        // 0 stands for an unknown length; the chunk callback then sends no progress events.
        total = h.content_length.value_or(0);
        // The suffix is appended to the file name itself, as in ggml-base.bin.part. Staying in the
        // same folder keeps the later rename within one file system.
        auto p = path;
        p += ".part";
        // O_TRUNC discards what an earlier, interrupted run may have left under this name.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            failure = "Failed to create file: " + os_error(errno);
            return false;
        }
        part.path = p;
        part.fd = fd;
        return true;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        const char* d = chunk.data();
        size_t left = chunk.size();
        // write() may accept fewer bytes than asked, so the loop moves on by n until the chunk is
        // used up; a call interrupted by a signal is simply repeated.
        while (left > 0) {
            ssize_t n = ::write(part.fd, d, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = "Write error: " + os_error(errno);
                return false;
            }
            d += n;
            left -= static_cast<size_t>(n);
        }
        written += chunk.size();
        if (total > 0) {
            double pct = std::trunc(static_cast<double>(written) / static_cast<double>(total) * 100.0);
            // With 50 of 200 bytes written this is 25. The value can pass 100 if more arrives than
            // was announced, and the upper bound keeps the cast to uint32_t within its range.
            uint32_t progress = pct <= 0 ? 0u : pct >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(pct);
            app.emit(kDownloadProgressEvent, fw::Json{{"downloaded_mb", written / kMiB},
                                                            {"model", model},
                                                            {"progress", progress},
                                                            {"total_mb", total / kMiB}});
        }
        return true;
    };

    http::Request req;
    req.url = url;
    req.limits = limits;
    req.follow_redirects = true;
    auto out = std::move(*client).stream(req, sink);
    if (!out) return fw::Error("Download request failed: " + out.error());
    // The callbacks set failure before they return false, so the text names the step that ended
    // the transfer.
    if (out->stopped) return fw::Error(failure);
    if (out->body_error) return fw::Error("Stream error: " + *out->body_error);
    // Without an open file there is no path to rename, so this check must come before the close.
    if (part.fd < 0) return fw::Error("Download request failed: no reply");

    // Some write errors only show up at close, so its result decides whether the file may be
    // renamed. fd becomes -1 on both paths to keep the destructor from closing the same number
    // again.
    if (::close(part.fd) != 0) {
        part.fd = -1;
        return fw::Error("Write error: " + os_error(errno));
    }
    part.fd = -1;
    if (::rename(part.path.c_str(), path.c_str()) != 0) return fw::Error("Write error: " + os_error(errno));
    // Set only after the rename has succeeded; a failed rename leaves it false and the .part file
    // is deleted.
    part.keep = true;

    fw::log::info(target(), "[WhisperLocal] Model " + model + " downloaded (" + std::to_string(written / kMiB) + " MB)");
    app.emit(kDownloadCompleteEvent, fw::Json{{"cached", false}, {"model", model}});
    return true;
}

}  // namespace whisper_local_detail

fw::Result<bool> download_whisper_model(fw::App& app, std::string model) {
    return whisper_local_detail::download(app, model, http::Limits{std::chrono::milliseconds(kDownloadLimit), {}, &app.stopping()});
}

void declare_whisper_local(fw::CommandTable& t) {
    t.add("get_whisper_model_status", get_whisper_model_status, fw::app_handle, fw::arg<std::string>("model"));
    t.add("download_whisper_model", download_whisper_model, fw::app_handle, fw::arg<std::string>("model"));
}

}  // namespace corvanta::commands
