/*
 * Answers a page request: the URI becomes a path, the path a key, and the key a body from the
 * asset table, with fallbacks that end at index.html. Large files other than pages can go out as a
 * stream; its first step is decoded before the response is built, so that the content type can be
 * sniffed, and the body's writer decodes the rest. Streamed bodies are kept in a bounded cache
 * under a mutex and served again once complete. Failures become a plain-text 500 response.
 */
#include "assets/page_server.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "assets/csp_policy.h"
#include "utils/url.h"
#include "utils/utf8.h"

namespace corvanta::assets {
namespace {

constexpr std::string_view kNotFound = "asset not found: ";
constexpr std::string_view kBadHeader = "invalid value of response header ";

// A value the response can carry: no control characters other than tab.
bool valid_header_value(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Only `text` is folded, so `upper_prefix` must already be in upper case: `<html` matches `<HTML`,
// but a lower-case letter in the prefix would never match.
bool ascii_iequal_prefix(std::string_view text, std::string_view upper_prefix) {
    if (text.size() < upper_prefix.size()) return false;
    for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper_prefix[i]) return false;
    }
    return true;
}

bool sniff_html(std::string_view body) {
    static constexpr std::array<std::string_view, 17> kTags = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
    const auto start = body.find_first_not_of("\t\n\f\r ");
    if (start == std::string_view::npos) return false;
    body.remove_prefix(start);
    for (std::string_view tag : kTags) {
        // The tag must be followed by `>` or a space. So `<b>` counts as HTML, `<base>` is not
        // mistaken for `<B`, and a body that ends right after the tag does not match.
        if (body.size() > tag.size() && ascii_iequal_prefix(body, tag) &&
            (body[tag.size()] == '>' || body[tag.size()] == ' '))
            return true;
    }
    return false;
}

struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

using namespace std::string_view_literals;

// Ordered: the first match wins. Signatures that need more than a fixed prefix follow in sniff().
constexpr std::array kSignatures = {
    Signature{0, "\x00\x61\x73\x6D\x01\x00\x00\x00"sv, "application/wasm"},
    Signature{0, "\x89PNG"sv, "image/png"},
    Signature{0, "GIF"sv, "image/gif"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/x-icon"},
    Signature{0, "II\x2A\x00"sv, "image/tiff"},
    Signature{0, "MM\x00\x2A"sv, "image/tiff"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Signature{0, "wOF2\x00\x01\x00\x00"sv, "application/font-woff"},
    Signature{0, "wOFF\x00\x01\x00\x00"sv, "application/font-woff"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    Signature{0, "OTTO"sv, "application/font-sfnt"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "%PDF"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "\xFD" "7zXZ\x00"sv, "application/x-xz"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "\x7F" "ELF"sv, "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "<?xml"sv, "text/xml"},
    Signature{0, "#!"sv, "text/x-shellscript"},
    Signature{0, "\xEF\xBB\xBF"sv, "text/plain"},
};

std::optional<std::string_view> sniff(std::string_view body) {
    for (const auto& s : kSignatures) {
        if (body.size() >= s.offset + s.bytes.size() && body.substr(s.offset, s.bytes.size()) == s.bytes)
            return s.type;
    }
    // These formats share their first four bytes and differ in the form name at offset 8. An
    // unknown form falls through to the HTML test.
    if (body.size() >= 12 && body.substr(0, 4) == "RIFF") {
        const auto form = body.substr(8, 4);
        if (form == "WAVE") return "audio/x-wav";
        if (form == "WEBP") return "image/webp";
        if (form == "AVI ") return "video/x-msvideo";
    }
    if (sniff_html(body)) return "text/html";
    return std::nullopt;
}

// Extensions are compared case-sensitively, and one not listed gives text/html. Types left out
// here, such as png, are recognised by their bytes alone.
std::string_view type_for_extension(std::string_view ext) {
    struct Entry { std::string_view ext, type; };
    static constexpr std::array<Entry, 16> kTypes = {{
        {"bin", "application/octet-stream"}, {"css", "text/css"}, {"less", "text/css"},
        {"sass", "text/css"}, {"styl", "text/css"}, {"csv", "text/csv"}, {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
        {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
    }};
    for (const auto& e : kTypes)
        if (e.ext == ext) return e.type;
    return "text/html";
}

}  // namespace

std::string request_path_from_uri(std::string_view uri) {
    // The query and fragment are cut before percent-decoding, so an escaped `%3F` stays part of
    // the path. What follows the origin in `/a%20b/?x=1` becomes `a b`.
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view path;
    // A URI outside the page origin leaves `path` empty and is therefore answered as index.html.
    if (uri.starts_with(kPageOrigin)) path = uri.substr(kPageOrigin.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = lossy_utf8(url::percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

// Splits at either kind of slash and drops empty and `.` segments, so `a\b//./c` becomes `/a/b/c`.
// A `..` is kept as an ordinary segment, and a path with no segments gives `/`.
std::string normalise_asset_key(std::string_view path) {
    std::string key;
    std::size_t i = 0;
    while (i <= path.size()) {
        const auto end = std::min(path.find_first_of("/\\", i), path.size());
        const auto segment = path.substr(i, end - i);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        i = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string content_type_for(std::string_view body, std::string_view requested_path) {
    // An SVG file that opens with `<?xml` would be sniffed as text/xml, so this extension is
    // decided by name.
    if (!requested_path.ends_with(".svg")) {
        // The only signature for text/plain is the UTF-8 byte order mark, which says nothing about
        // the kind of text. The extension decides then, so a marked .js file is still
        // text/javascript.
        if (auto sniffed = sniff(body); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
    }
    const auto dot = requested_path.rfind('.');
    // Without a dot the whole path is looked up as an extension, so `about` ends at the text/html
    // default.
    const auto ext = dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1);
    return std::string(type_for_extension(ext));
}

std::string origin_of(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return "null";
    const auto end = url.find_first_of("/?#", sep + 3);
    std::string origin(url.substr(0, end));
    return valid_header_value(origin) ? origin : "null";
}

// Decoding the largest file of the front end took ~24 ms of every request for it.
struct DecodedBodies {
    std::mutex m;
    std::list<std::pair<std::string, std::shared_ptr<fw::PageBody>>> bodies;  // most recently served first
    // Sum of the full sizes of the listed bodies, changed together with the list under `m`. A body
    // counts in full even while it is still being decoded.
    std::size_t bytes = 0;

    // A body of `key` decoded whole; none while the last one made is still being decoded.
    std::shared_ptr<fw::PageBody> find(const std::string& key) {
        std::lock_guard l(m);
        for (auto it = bodies.begin(); it != bodies.end(); ++it) {
            if (it->first != key) continue;
            // The caller then decodes the file anew, and its keep() replaces this entry, so a body
            // whose writer stopped early does not block the key.
            if (!it->second->complete()) return nullptr;
            // splice relinks the node without copying it and leaves `it` valid for the return.
            bodies.splice(bodies.begin(), bodies, it);
            return it->second;
        }
        return nullptr;
    }
    // `body` is being decoded: it stands for `key` from now on, and is served once complete.
    void keep(const std::string& key, std::shared_ptr<fw::PageBody> body) {
        std::lock_guard l(m);
        for (auto it = bodies.begin(); it != bodies.end(); ++it) {
            if (it->first != key) continue;
            // The old size is taken off first so that the key is not counted twice. Whoever still
            // holds the old body keeps it alive through the shared pointer.
            bytes -= it->second->size();
            bodies.erase(it);
            break;
        }
        if (body->size() > kKeepDecodedBytes) return;
        bytes += body->size();
        bodies.emplace_front(key, std::move(body));
        // Drops the least recently served bodies. The new one at the front survives, because the
        // check above has shown that it fits within the limit alone.
        while (bytes > kKeepDecodedBytes) {
            bytes -= bodies.back().second->size();
            bodies.pop_back();
        }
    }
};

PageServer::PageServer(AssetTable table, PageServerSettings settings, LogFn log)
    : table_(table), settings_(std::move(settings)), log_(std::move(log)), decoded_(std::make_shared<DecodedBodies>()) {}

void PageServer::log(LogLevel level, const std::string& message) const {
    if (log_) log_(level, kFrameworkLogTarget, message);
}

namespace {

// Files from this size on are streamed; the first step covers what sniffing reads.
constexpr std::size_t kStreamFrom = 256 * 1024;
// A 300 KiB file takes five steps: one before find_body returns and four in the writer.
constexpr std::size_t kStreamStep = 64 * 1024;

// A non-null `stream` is the body; otherwise `whole` is, and it may be empty for an empty file.
struct Found {
    std::string whole;
    std::shared_ptr<fw::PageBody> stream;
};

// The body's start as decoded: sniffed alike from it and from the whole file only when its first
// non-blank byte and the longest signature after it lie within it.
bool sniffable(std::string_view start) {
    const auto first = start.find_first_not_of("\t\n\f\r ");
    // The furthest signature, `ustar`, ends at byte 262, well inside 512. The longest tag,
    // `<!DOCTYPE HTML`, needs 14 bytes and one more for the character after it, which the margin
    // of 16 covers.
    return start.size() >= 512 && first != std::string_view::npos && first + 16 < start.size();
}

// A missing record and a damaged stream both give nothing, so the caller moves on to its next
// fallback in either case.
std::optional<Found> find_body(const AssetTable& table, DecodedBodies& decoded, const std::string& key, BodyMode mode) {
    const AssetRecord* r = table.record(key);
    if (!r) return std::nullopt;
    // Pages are decoded whole at any size, because resolve_asset passes their full text through
    // lossy_utf8.
    if (mode == BodyMode::Streamed && r->size >= kStreamFrom && !key.ends_with(".html")) {
        if (auto kept = decoded.find(key)) return Found{{}, std::move(kept)};
        // Made once the body's buffer exists; the writer holds it until the last step.
        auto decoder = std::make_shared<std::optional<StepDecoder>>();
        // The writer gets the body as an argument. Capturing its shared pointer here would make
        // the body hold a reference to itself.
        auto body = std::make_shared<fw::PageBody>(r->size, [decoder](fw::PageBody& b) {
            auto& d = **decoder;
            while (!b.complete() && !b.abandoned()) {
                // Damage found here comes after the start has been published, so it can no longer
                // lead to a fallback as damage in the first step does.
                if (!d.decode_to(d.decoded() + kStreamStep)) return false;
                b.publish(d.decoded());
            }
            return b.complete();
        });
        // This has to come before the writer can run, since the writer dereferences the optional
        // without checking it.
        decoder->emplace(r->data, std::span<std::uint8_t>(body->writable(), body->size()));
        auto& d = **decoder;
        // A stream damaged at its start counts as absent, as when decoded whole.
        if (!d.decode_to(kStreamStep)) return std::nullopt;
        body->publish(d.decoded());
        const std::string_view start(reinterpret_cast<const char*>(body->data()), body->ready());
        if (sniffable(start)) {
            decoded.keep(key, body);
            return Found{{}, std::move(body)};
        }
    }
    // Also reached by a large file whose start was not enough to sniff; its partly decoded body is
    // dropped and never enters the cache.
    auto whole = decode_brotli(r->data, r->size);
    if (!whole) return std::nullopt;
    return Found{std::move(*whole), nullptr};
}

}  // namespace

// For `settings` the keys tried are `/settings`, `/settings.html`, `/settings/index.html` and
// `/index.html`. `key` is updated with each attempt, so that afterwards it names the file found
// and decides whether the body is treated as a page.
std::variant<ServedAsset, AssetNotFound> PageServer::resolve_asset(std::string_view path, BodyMode mode) const {
    const std::string p(path);
    std::string key = normalise_asset_key(p);
    auto body = find_body(table_, *decoded_, key, mode);
    if (!body) {
        log(LogLevel::Debug, "Asset `" + p + "` not found; fallback to " + p + ".html");
        key = normalise_asset_key(p + ".html");
        body = find_body(table_, *decoded_, key, mode);
    }
    if (!body) {
        log(LogLevel::Debug, "Asset `" + p + "` not found; fallback to " + p + "/index.html");
        key = normalise_asset_key(p + "/index.html");
        body = find_body(table_, *decoded_, key, mode);
    }
    if (!body) {
        log(LogLevel::Debug, "Asset `" + p + "` not found; fallback to index.html");
        key = normalise_asset_key("index.html");
        body = find_body(table_, *decoded_, key, mode);
    }
    if (!body) {
        std::string message = std::string(kNotFound) + p;
        log(LogLevel::Error, message);
        return AssetNotFound{std::move(message)};
    }
    ServedAsset served;
    if (body->stream) {
        served.stream = std::move(body->stream);
        // Only the first ready() bytes may be read here, as the rest of the buffer may not be
        // decoded yet.
        served.content_type = content_type_for(
            std::string_view(reinterpret_cast<const char*>(served.stream->data()), served.stream->ready()), path);
        return served;
    }
    if (key.ends_with(".html")) {
        served.body = lossy_utf8(body->whole);
        served.csp = policy_header_for_page(settings_.policy, key);
    } else {
        served.body = std::move(body->whole);
    }
    // Sniffs `served.body`, since `body->whole` may have been moved from. The extension comes from
    // the requested path, not from the key a fallback ended at.
    served.content_type = content_type_for(served.body, path);
    return served;
}

AppResponse PageServer::serve_app_page(const AppRequest& request, BodyMode mode) const {
    const std::string origin = origin_of(request.webview_uri);
    // Error responses carry the origin header too, so that the requesting page can read the text.
    // They leave out the configured headers, so a bad value among those cannot spoil the error
    // itself.
    auto failure = [&origin](std::string text) {
        return AppResponse{500, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}},
                           std::move(text), nullptr};
    };
    auto resolved = resolve_asset(request_path_from_uri(request.uri), mode);
    if (auto* missing = std::get_if<AssetNotFound>(&resolved)) return failure(std::move(missing->message));

    auto& served = std::get<ServedAsset>(resolved);
    AppResponse response;
    response.headers = settings_.security_headers;
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    response.headers.emplace_back("Content-Type", std::move(served.content_type));
    if (served.csp) response.headers.emplace_back("Content-Security-Policy", std::move(*served.csp));
    // Runs after the last header is added, so configured values and the policy are checked as
    // well. The first bad value replaces the whole response with an error naming its header.
    for (const auto& [name, value] : response.headers)
        if (!valid_header_value(value)) return failure(std::string(kBadHeader) + name);
    response.body = std::move(served.body);
    response.stream = std::move(served.stream);
    return response;
}

}  // namespace corvanta::assets
