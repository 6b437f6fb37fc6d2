/*
 * Drives page serving from a request URI to the finished answer, over the embedded front end and
 * over small tables compressed on the spot. Server joins a PageServer to a captured log, so a test
 * can check status, header order, body and fallback lines together. FixtureTable supplies what the
 * real front end lacks, such as a missing entry page or a damaged stream. The path rules are also
 * tested directly as plain functions. The streamed tests ask for BodyMode::Streamed and then run
 * write_rest, which produces the remaining bytes before or while they are read.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "assets/csp_policy.h"
#include "assets/embedded.h"
#include "assets/page_server.h"
#include "assets/siphash.h"
#include "context/csp.h"
#include "support/ui_dist.h"

using namespace corvanta::assets;
using corvanta::testing::dist_file;

namespace {

// Handed to the policy builder, and repeated literally in the connect-src directive that
// PolicyHeaderIsTheConfiguredPolicy expects; change both together.
constexpr std::string_view kProvider = "https://app.corvanta.ai";

// Returns a pointer into the response, valid only while that response lives. Names are compared
// with exact case and the first match wins; nullptr tells an absent header from an empty one.
const std::string* header(const AppResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return &v;
    return nullptr;
}

// Keeps order and duplicates, so comparing the result checks the header sequence as well as which
// headers are there.
std::vector<std::string> header_names(const AppResponse& r) {
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    return names;
}

struct LogLine {
    LogLevel level;
    std::string target, message;
};

// The log callback captures this and writes to lines under lock, so both are declared before
// server: they exist before it is built and outlive it on destruction. The mutex also makes the
// struct non-copyable, which keeps the captured pointer right.
struct Server {
    std::vector<LogLine> lines;
    std::mutex lock;
    PageServer server;

    explicit Server(AssetTable table = embedded_asset_table(), PageServerSettings settings = {
                        corvanta::context::content_security_policy(kProvider), {}})
        : server(table, std::move(settings), [this](LogLevel l, std::string_view t, std::string_view m) {
              // Requests may be served from several threads, so appends are serialised. The target
              // and message arrive as views and are copied into strings to outlast the call.
              std::lock_guard g(lock);
              lines.push_back({l, std::string(t), std::string(m)});
          }) {}

    AppResponse get(std::string uri, std::string method = "GET", Headers headers = {}) {
        return server.serve_app_page({std::move(method), std::move(uri), std::move(headers),
                                      "app://localhost/index.html"});
    }
    // Checks the target of every captured line, whatever its level, and returns the Debug messages
    // in order. It reads lines without the lock, so call it after serving has finished.
    std::vector<std::string> debug_lines() const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            EXPECT_EQ(l.target, kFrameworkLogTarget);
            if (l.level == LogLevel::Debug) out.push_back(l.message);
        }
        return out;
    }
};

// Small tables built here, for the paths the real front end never takes.
using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Owns the keys and compressed streams that its records refer to, so it has to outlive the records
// and must not be copied.
struct FixtureTable {
    std::vector<std::string> keys;
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<std::size_t> sizes;
    PhfLayout layout;
    std::vector<AssetRecord> records;

    // A file given as nullopt gets a damaged stream.
    explicit FixtureTable(const Files& files) {
        for (const auto& [key, content] : files) {
            keys.push_back(key);
            const std::string raw = content.value_or("damaged");
            // The size goes in as the buffer's capacity and comes back as the compressed length,
            // so the buffer is first made large enough for the worst case and trimmed afterwards.
            std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
            std::vector<std::uint8_t> stream(size);
            BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(),
                                  reinterpret_cast<const std::uint8_t*>(raw.data()), &size, stream.data());
            stream.resize(size);
            // Replaces the good stream after compression. The size recorded for such a file stays
            // 7, the length of the placeholder text "damaged".
            if (!content) stream.assign({0xFF, 0xFF, 0xFF, 0xFF});
            streams.push_back(std::move(stream));
            sizes.push_back(raw.size());
        }
        // Runs once all files are in: the hash layout needs the full key set, and records made
        // earlier would dangle when keys or streams reallocated.
        layout = build_phf(keys);
        // The layout's order lists file indexes by table position. Records must follow it, or a
        // hashed key would land on another file's record.
        for (std::size_t i : layout.order) records.push_back({keys[i], streams[i], sizes[i]});
    }
    FixtureTable(const FixtureTable&) = delete;  // records point into this object
    // Uses the records as they stand at the call, so a test that shortens a stream does so before
    // calling this.
    AssetTable table() const {
        return AssetTable({layout.hash_key, layout.displacements, records}, {}, {layout.hash_key, {}, {}});
    }
};

}  // namespace

// ---- the request table over the embedded front end ----

struct UriCase {
    const char* name;
    std::string method, uri;
    Headers headers;
    std::string served_key;     // dist file expected as the body
    std::string content_type;
    // Follows the page that is served, not its content type: missing.svg is answered with
    // index.html as image/svg+xml and still carries the policy.
    bool csp;
    std::vector<std::string> debug;  // exact fallback lines; "*3" = three, text not checked
};

// A path with no asset is tried as path.html, then path/index.html, then index.html, with one
// debug line for each step. Falling through to the entry page therefore leaves three lines, as for
// "fonts". The root and a foreign host leave none, because their path is index.html from the
// start. A ".." segment, plain or encoded, stays in the key, matches nothing and takes the same
// three steps.
TEST(PageServer, UriEdgeCases) {
    const std::vector<std::string> any3 = {"*3"};
    const std::vector<UriCase> cases = {
        {"root without slash", "GET", "app://localhost", {}, "/index.html", "text/html", true, {}},
        {"root with slash", "GET", "app://localhost/", {}, "/index.html", "text/html", true, {}},
        {"entry page by name", "GET", "app://localhost/index.html", {}, "/index.html", "text/html", true, {}},
        {"callback with query", "GET", "app://localhost/callback?code=abc&state=xyz", {}, "/index.html",
         "text/html", true,
         {"Asset `callback` not found; fallback to callback.html",
          "Asset `callback` not found; fallback to callback/index.html",
          "Asset `callback` not found; fallback to index.html"}},
        {"overlay page", "GET", "app://localhost/meeting-overlay.html", {}, "/index.html", "text/html", true,
         {"Asset `meeting-overlay.html` not found; fallback to meeting-overlay.html.html",
          "Asset `meeting-overlay.html` not found; fallback to meeting-overlay.html/index.html",
          "Asset `meeting-overlay.html` not found; fallback to index.html"}},
        {"query and fragment stripped", "GET", "app://localhost/logo.svg?v=2#top", {}, "/logo.svg",
         "image/svg+xml", false, {}},
        {"fragment before query", "GET", "app://localhost/logo.svg#a?b", {}, "/logo.svg", "image/svg+xml",
         false, {}},
        {"capital I is another key", "GET", "app://localhost/Index.html", {}, "/index.html", "text/html", true,
         any3},
        {"backslash", "GET", "app://localhost/assets\\index-Co4CU4vQ.css", {}, "/assets/index-Co4CU4vQ.css",
         "text/css", false, {}},
        {"encoded backslash", "GET", "app://localhost/assets%5Cindex-Co4CU4vQ.css", {},
         "/assets/index-Co4CU4vQ.css", "text/css", false, {}},
        {"doubled slash", "GET", "app://localhost/assets//index-Co4CU4vQ.css", {}, "/assets/index-Co4CU4vQ.css",
         "text/css", false, {}},
        {"percent-encoded first letter", "GET", "app://localhost/%61ssets/index-Co4CU4vQ.css", {},
         "/assets/index-Co4CU4vQ.css", "text/css", false, {}},
        {"dot segment", "GET", "app://localhost/./logo.svg", {}, "/logo.svg", "image/svg+xml", false, {}},
        {"dot-dot never resolved", "GET", "app://localhost/assets/../index.html", {}, "/index.html",
         "text/html", true, any3},
        {"encoded dot-dot", "GET", "app://localhost/fonts/%2e%2e/index.html", {}, "/index.html", "text/html",
         true, any3},
        {"folder", "GET", "app://localhost/fonts/", {}, "/index.html", "text/html", true,
         {"Asset `fonts` not found; fallback to fonts.html",
          "Asset `fonts` not found; fallback to fonts/index.html",
          "Asset `fonts` not found; fallback to index.html"}},
        {"missing script sniffed as page", "GET", "app://localhost/assets/missing.js", {}, "/index.html",
         "text/html", true, any3},
        {"missing svg keeps its extension's type", "GET", "app://localhost/missing.svg", {}, "/index.html",
         "image/svg+xml", true, any3},
        {"another host is the root", "GET", "app://example/logo.svg", {}, "/index.html", "text/html", true, {}},
        {"POST", "POST", "app://localhost/fonts/poppins-600.woff2", {}, "/fonts/poppins-600.woff2",
         "application/font-woff", false, {}},
        {"range ignored", "GET", "app://localhost/onnx/ort-wasm-simd-threaded.wasm", {{"Range", "bytes=0-99"}},
         "/onnx/ort-wasm-simd-threaded.wasm", "application/wasm", false, {}},
        {"jsep wasm", "GET", "app://localhost/assets/ort-wasm-simd-threaded.jsep-CyqnNavA.wasm", {},
         "/assets/ort-wasm-simd-threaded.jsep-CyqnNavA.wasm", "application/wasm", false, {}},
        {"runtime module", "GET", "app://localhost/onnx/ort.wasm.min.mjs", {}, "/onnx/ort.wasm.min.mjs",
         "text/javascript", false, {}},
        {"main module", "GET", "app://localhost/assets/index-BMxpfiqL.js", {}, "/assets/index-BMxpfiqL.js",
         "text/javascript", false, {}},
        {"png", "GET", "app://localhost/assets/icon-128-BIGhQYWU.png", {}, "/assets/icon-128-BIGhQYWU.png",
         "image/png", false, {}},
        {"gif", "GET", "app://localhost/images/404.gif", {}, "/images/404.gif", "image/gif", false, {}},
        {"font faces", "GET", "app://localhost/fonts/fonts.css", {}, "/fonts/fonts.css", "text/css", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case starts with an empty log, so the line counts below belong
        // to this request alone.
        Server s;
        const AppResponse r = s.get(c.uri, c.method, c.headers);
        EXPECT_EQ(r.status, 200);
        // Has to be fatal, because the next line dereferences the pointer.
        ASSERT_NE(header(r, "Content-Type"), nullptr);
        EXPECT_EQ(*header(r, "Content-Type"), c.content_type);
        EXPECT_EQ(header(r, "Content-Security-Policy") != nullptr, c.csp);
        // The policy comes last when present; comparing the full list also rejects unexpected
        // headers.
        std::vector<std::string> order = {"Access-Control-Allow-Origin", "Content-Type"};
        if (c.csp) order.push_back("Content-Security-Policy");
        EXPECT_EQ(header_names(r), order);
        EXPECT_EQ(*header(r, "Access-Control-Allow-Origin"), "app://localhost");
        EXPECT_TRUE(r.body == dist_file(c.served_key)) << "body is not " << c.served_key;
        // The "*3" list is a marker compared as a whole, so only the number of lines is checked
        // for those cases.
        if (c.debug == any3)
            EXPECT_EQ(s.debug_lines().size(), 3u);
        else
            EXPECT_EQ(s.debug_lines(), c.debug);
        EXPECT_EQ(s.lines.size(), s.debug_lines().size()) << "no other log lines on success";
    }
}

TEST(PageServer, PolicyHeaderIsTheConfiguredPolicy) {
    Server s;
    const AppResponse r = s.get("app://localhost/");
    ASSERT_NE(header(r, "Content-Security-Policy"), nullptr);
    // Compared as maps, so the order in which directives appear in the text does not matter.
    EXPECT_EQ(directive_map_from_policy(*header(r, "Content-Security-Policy")),
              directive_map_from_policy(corvanta::context::content_security_policy(kProvider)));

    std::set<std::string> directives;
    std::string_view rest = *header(r, "Content-Security-Policy");
    // Cuts one directive at each "; " and drops it with its two separator characters: "a 1; b 2"
    // yields "a 1" and leaves "b 2". The last directive has no separator after it and is added
    // once the loop ends. The views point into the header of r, which lives to the end of the
    // test.
    for (std::size_t at; (at = rest.find("; ")) != std::string_view::npos; rest.remove_prefix(at + 2))
        directives.emplace(rest.substr(0, at));
    directives.emplace(rest);
    const std::set<std::string> expected = {
        "default-src 'self' asset: http: https: data:",
        "media-src 'self' data: mediastream: blob: http: https:",
        "connect-src 'self' asset: ipc: http: https: wss: https://app.corvanta.ai",
        "script-src 'self' 'unsafe-inline' 'unsafe-eval'",
        "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:",
        "img-src 'self' data: blob: https: 'unsafe-inline'",
    };
    // A set again ignores directive order but, unlike the map check above, pins the exact text of
    // each directive, including the order of its sources.
    EXPECT_EQ(directives, expected);
}

TEST(PageServer, NoPolicyConfiguredMeansNoHeader) {
    Server s(embedded_asset_table(), PageServerSettings{});
    EXPECT_EQ(header(s.get("app://localhost/"), "Content-Security-Policy"), nullptr);
}

TEST(PageServer, OriginHeaderFollowsTheRequestingView) {
    Server s;
    // The last field is the URL of the requesting view. Only its scheme, host and port reach the
    // header; "/x?y" is dropped and port 8080 is kept.
    const auto r = s.server.serve_app_page({"GET", "app://localhost/logo.svg", {}, "http://127.0.0.1:8080/x?y"});
    EXPECT_EQ(*header(r, "Access-Control-Allow-Origin"), "http://127.0.0.1:8080");
    EXPECT_EQ(origin_of(""), "null");
    // Such a URL has no host to form an origin from, so the literal text "null" stands in for it.
    EXPECT_EQ(origin_of("about:blank"), "null");
}

TEST(PageServer, ConfiguredSecurityHeadersComeFirst) {
    Server s(embedded_asset_table(), PageServerSettings{std::nullopt, {{"X-Frame-Options", "DENY"}}});
    EXPECT_EQ(header_names(s.get("app://localhost/logo.svg")),
              (std::vector<std::string>{"X-Frame-Options", "Access-Control-Allow-Origin", "Content-Type"}));
}

// ---- failures ----

TEST(PageServer, NoEntryPageIsA500) {
    // Without /index.html the last fallback has nothing to serve, while a file that does exist is
    // still answered normally.
    FixtureTable fixture(Files{{"/a.txt", "hello"}});
    Server s(fixture.table(), PageServerSettings{"default-src 'self'", {{"X-Extra", "1"}}});
    const AppResponse ok = s.get("app://localhost/a.txt");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");

    const AppResponse r = s.get("app://localhost/nope?x=1");
    EXPECT_EQ(r.status, 500);
    // The whole list is compared: an error carries neither the configured X-Extra header nor the
    // policy, and here Content-Type comes first, the reverse of a successful answer.
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "app://localhost"}}));
    EXPECT_EQ(r.body, "asset not found: nope");
    ASSERT_FALSE(s.lines.empty());
    // The three debug lines for the fallbacks come first and the error is logged last, with the
    // same text as the body. The query is already gone from the name it reports.
    EXPECT_EQ(s.lines.back().level, LogLevel::Error);
    EXPECT_EQ(s.lines.back().message, "asset not found: nope");
    EXPECT_EQ(s.debug_lines().size(), 3u);
}

TEST(PageServer, DamagedStreamCountsAsAbsent) {
    FixtureTable fixture(Files{{"/index.html", "<p>entry</p>"}, {"/broken.js", std::nullopt}});
    Server s(fixture.table());
    // The key is in the table, but its stream does not decode, so lookup gives nothing, just as
    // for an unknown key.
    EXPECT_FALSE(fixture.table().lookup("/broken.js"));
    const AppResponse r = s.get("app://localhost/broken.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>entry</p>");
    // The type is found from the fallback page's bytes, which begin with a paragraph tag, so the
    // requested .js extension does not decide it.
    EXPECT_EQ(*header(r, "Content-Type"), "text/html");

    FixtureTable no_entry(Files{{"/index.html", std::nullopt}});
    // With the entry page itself damaged there is no fallback left.
    EXPECT_EQ(Server(no_entry.table()).get("app://localhost/").status, 500);
}

TEST(PageServer, HeaderValueTheResponseCannotCarryIsA500) {
    // The value holds CR LF, which on the wire would end this header and begin another one.
    Server s(embedded_asset_table(), PageServerSettings{std::nullopt, {{"X-Bad", "a\r\nSet-Cookie: x"}}});
    const AppResponse r = s.get("app://localhost/logo.svg");
    EXPECT_EQ(r.status, 500);
    // The asset exists, yet the whole answer is refused rather than sent without the header; the
    // error names the header but does not repeat its value.
    EXPECT_EQ(r.body, "invalid value of response header X-Bad");
    EXPECT_EQ(header_names(r), (std::vector<std::string>{"Content-Type", "Access-Control-Allow-Origin"}));
}

TEST(PageServer, PageTextIsServedAsValidUtf8) {
    // The byte 0xFF can never occur in UTF-8. In the page it becomes U+FFFD, the bytes EF BF BD,
    // while the valid two-byte C3 A9 is kept; in the binary file it passes through unchanged.
    FixtureTable fixture(Files{{"/index.html", "<p>caf\xC3\xA9 \xFF</p>"}, {"/raw.bin", "\xFF"}});
    Server s(fixture.table());
    EXPECT_EQ(s.get("app://localhost/").body, "<p>caf\xC3\xA9 \xEF\xBF\xBD</p>");
    EXPECT_EQ(s.get("app://localhost/raw.bin").body, "\xFF");
}

// ---- the path rules ----

TEST(PathRules, RequestPathFromUri) {
    // Query and fragment are cut at whichever of '?' or '#' comes first. A literal trailing slash
    // is dropped before percent-decoding, so "/a/b/" gives "a/b" but "/%41%2f" gives "A/".
    // Incomplete escapes such as "%4" stay as written, and decoded bytes that are not UTF-8 become
    // U+FFFD. Another scheme or host gives index.html whatever its path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"app://localhost", "index.html"},
        {"app://localhost/", "index.html"},
        {"app://localhost//", ""},
        {"app://localhost/a/b/", "a/b"},
        {"app://localhost/a?b/c", "a"},
        {"app://localhost/a#b?c", "a"},
        {"app://localhost/%41%2f", "A/"},
        {"app://localhost/100%", "100%"},
        {"app://localhost/%zz%4", "%zz%4"},
        {"app://localhost/%FF", "\xEF\xBF\xBD"},
        {"app://localhost/%C3%A9", "\xC3\xA9"},
        {"app://other/x", "index.html"},
        {"http://localhost/x", "index.html"},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(request_path_from_uri(uri), path) << uri;
}

TEST(PathRules, NormaliseAssetKey) {
    // Backslashes count as slashes, and empty and "." segments vanish: "./a/./b/." leaves a and b,
    // giving "/a/b". A ".." segment is kept, never resolved, and letter case is unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/"}, {"/", "/"}, {"\\", "/"}, {"index.html", "/index.html"}, {"/a//b", "/a/b"},
        {"a\\b/c", "/a/b/c"}, {"./a/./b/.", "/a/b"}, {"a/../b", "/a/../b"}, {"..\\x", "/../x"},
        {"a/", "/a"}, {".html", "/.html"}, {"A/B.HTML", "/A/B.HTML"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(normalise_asset_key(path), key) << path;
}

TEST(PathRules, ContentType) {
    using namespace std::string_literals;
    // The body's leading bytes are weighed before the extension, so a PNG named x.txt is
    // image/png, though an .svg extension wins over the content.
    struct C { std::string body, path, type; };
    // The s suffix keeps the NUL bytes inside the signatures. A tag counts only when its name is
    // complete, in either case: "<B>" is a page, but "<ABBR>" and the unfinished "<p" are not.
    // "wOF2" followed by "OTTO" is not recognised as a font. With no known signature or extension
    // the answer is text/html, and the dot in "dir.v2/file" belongs to a folder, so it gives no
    // extension.
    const std::vector<C> cases = {
        {"\0asm\x01\0\0\0"s, "x.bin", "application/wasm"},
        {"\x89PNG\r\n"s, "x.txt", "image/png"},
        {"GIF89a", "x", "image/gif"},
        {"wOF2\0\x01\0\0"s, "f.woff2", "application/font-woff"},
        {"wOFF\0\x01\0\0"s, "f.woff", "application/font-woff"},
        {"wOF2OTTO", "f.woff2", "text/html"},
        {"\x89PNG"s, "logo.svg", "image/svg+xml"},
        {" \n\t<!doctype html><html>", "a.js", "text/html"},
        {"<a href=x>", "a.js", "text/html"},
        {"<B>", "a.css", "text/html"},
        {"<ABBR>", "a.js", "text/javascript"},
        {"<p", "a.js", "text/javascript"},
        {"\xEF\xBB\xBFhello", "a.css", "text/css"},
        {"x", "a.mjs", "text/javascript"},
        {"x", "a.less", "text/css"},
        {"x", "a.jsonld", "application/ld+json"},
        {"x", "a.ico", "image/vnd.microsoft.icon"},
        {"x", "a.txt", "text/plain"},
        {"x", "a.wasm", "text/html"},
        {"x", "noextension", "text/html"},
        {"x", "dir.v2/file", "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.body, c.path), c.type) << c.path << " " << c.body;
}

// ---- bodies decoded while they are read ----

// Runs what the serving worker runs once the answer is handed over, and gives the whole body.
std::string drain(const AppResponse& r) {
    // Without a stream the body is already whole.
    if (!r.stream) return r.body;
    // Decodes to the end on this thread, so the bytes can be read below without waiting.
    r.stream->write_rest({});
    EXPECT_TRUE(r.stream->complete());
    EXPECT_FALSE(r.stream->failed());
    return {reinterpret_cast<const char*>(r.stream->data()), r.stream->size()};
}

TEST(StreamedBody, EveryKeyIsServedAsWhenDecodedWhole) {
    Server s;
    std::size_t streamed = 0;
    for (const auto& rec : embedded_asset_table().records()) {
        SCOPED_TRACE(std::string(rec.key));
        const AppRequest req{"GET", std::string(kPageOrigin) + std::string(rec.key), {}, "app://localhost/"};
        const AppResponse whole = s.server.serve_app_page(req);
        const AppResponse parts = s.server.serve_app_page(req, BodyMode::Streamed);
        EXPECT_EQ(parts.status, whole.status);
        EXPECT_EQ(parts.headers, whole.headers);
        EXPECT_TRUE(drain(parts) == whole.body);
        // Streaming begins at 256 KiB, 262,144 bytes, and never applies to .html keys. The
        // 8,000-byte font therefore comes whole, while the 13,022,405-byte wasm is streamed.
        EXPECT_EQ(parts.stream != nullptr, rec.size >= 256 * 1024 && !rec.key.ends_with(".html"));
        streamed += parts.stream != nullptr;
    }
    // Without this the comparison could pass with every body served whole and no streaming tested.
    EXPECT_GE(streamed, 2u);  // the speech runtime's wasm among them
}

TEST(StreamedBody, DecodedOnceThenServedAsKept_DamagedNeverKept) {
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(3);
    auto noise = [&](std::size_t n) {
        std::string b(n, '\0');
        for (char& c : b) c = static_cast<char>(random());
        // Puts the wasm signature at the front, so the content type is known instead of depending
        // on random bytes. The rest barely compresses, which keeps the stream about as long as the
        // file.
        b.replace(0, 8, std::string("\x00\x61\x73\x6D\x01\x00\x00\x00", 8));
        return b;
    };
    // Three large files over the bound together: serving the third lets the least recent go.
    const std::size_t third = kKeepDecodedBytes / 2 - 1024;
    // Each of a, b and c is 1,024 bytes under half the bound, so two together stay 2,048 bytes
    // below it and a third goes over.
    const std::string a = noise(third), b = noise(third), c = noise(third), cut = noise(6 << 20);  // past the decoder's window: the cut is found after the first step
    FixtureTable fixture(Files{{"/index.html", "<p>entry</p>"}, {"/a.bin", a}, {"/b.bin", b}, {"/c.bin", c}, {"/cut.bin", cut}});
    // Shortens only the record's view to five sixths of the stream, and does so before table() is
    // called below.
    for (auto& r : fixture.records)
        if (r.key == "/cut.bin") r.data = r.data.first(r.data.size() * 5 / 6);
    Server s(fixture.table());
    auto get = [&](const char* key) {
        return s.server.serve_app_page({"GET", std::string("app://localhost") + key, {}, "app://localhost/"}, BodyMode::Streamed);
    };
    // Given before it was decoded whole, a body is decoded again.
    const AppResponse early = get("/a.bin"), again = get("/a.bin");
    // Nobody has run write_rest on either, so nothing is complete enough to share and each answer
    // has its own stream.
    EXPECT_NE(early.stream, again.stream);
    // Draining finishes this decode, and from here on the server hands out this same stream for
    // /a.bin.
    EXPECT_EQ(drain(again), a);
    // Decoded whole: the same bytes for every reader, the writer's turn a no-op, read at once.
    const AppResponse first = get("/a.bin"), second = get("/a.bin");
    EXPECT_EQ(first.stream, again.stream);
    EXPECT_EQ(second.stream, again.stream);
    // Runs write_rest on the stream that drain uses on the main thread at the same moment, so two
    // writers meet on one finished body.
    std::thread other([&] { second.stream->write_rest({}); });
    EXPECT_EQ(drain(first), a);
    other.join();
    EXPECT_EQ(*header(first, "Content-Type"), "application/wasm");
    // Now b is kept as well, beside a.
    drain(get("/b.bin"));
    EXPECT_EQ(get("/b.bin").stream, get("/b.bin").stream);
    EXPECT_EQ(get("/a.bin").stream, again.stream);  // a is now the most recent
    // Goes over the bound; b was used before a's last request, so b is the one let go.
    drain(get("/c.bin"));
    // Both answers live until the comparison ends, so two separate streams cannot share an address
    // by reuse.
    EXPECT_NE(get("/b.bin").stream, get("/b.bin").stream);  // b went
    EXPECT_EQ(drain(get("/a.bin")), a);
    // A damaged body fails every time it is read, as when decoded whole.
    for (int i = 0; i < 2; ++i) {
        // The start decodes, so a stream is handed out both times; the second round shows that the
        // failed decode was not kept as a finished body.
        const AppResponse r = get("/cut.bin");
        ASSERT_TRUE(r.stream);
        r.stream->write_rest({});
        EXPECT_TRUE(r.stream->failed());
    }
}

TEST(StreamedBody, ReadWhileWrittenAndDamageFoundLate) {
    std::mt19937 random(7);
    // Past the decoder's 4 MiB window, so that a cut near the end is found after the first step.
    std::string big(6 * 1024 * 1024, '\0');
    for (char& c : big) c = static_cast<char>(random());
    // Overwrites eight bytes in place, leaving the length at 6 MiB, so both keys are sniffed as
    // application/wasm.
    big.replace(0, 8, std::string("\x00\x61\x73\x6D\x01\x00\x00\x00", 8));
    FixtureTable fixture(Files{{"/index.html", "<p>entry</p>"}, {"/whole.bin", big}, {"/cut.bin", big}});
    // The cut stream decodes its start, so it is answered, and fails once the decoder reaches the cut.
    for (auto& r : fixture.records)
        if (r.key == "/cut.bin") r.data = r.data.first(r.data.size() * 5 / 6);
    Server s(fixture.table());
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        const AppResponse r = s.server.serve_app_page(
            {"GET", cut ? "app://localhost/cut.bin" : "app://localhost/whole.bin", {}, "app://localhost/"},
            BodyMode::Streamed);
        ASSERT_TRUE(r.stream);
        // Status and headers are settled from the start of the body, so the damaged file is also
        // answered with 200 and its failure shows only on the stream.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(*header(r, "Content-Type"), "application/wasm");
        // The thread holds r by reference, so it must be joined before this round of the loop
        // ends.
        std::thread writer([&] { r.stream->write_rest({}); });
        std::string read;
        for (;;) {
            // Sleeps until there is more than what was already read or the writing has ended,
            // which saves the loop from spinning.
            r.stream->wait_beyond(read.size());
            // Taken the other way round, bytes written between reading the size and testing for
            // the end would be lost. Sampled first, a finished state means the size read next is
            // final.
            const bool done = r.stream->failed() || r.stream->complete();  // before reading what is there
            // Read once, because the writer may raise it between two calls.
            const std::size_t ready = r.stream->ready();
            // Appends only the new part: with 100 bytes read and 300 ready, it takes 200 from
            // offset 100. When nothing new has come, it appends nothing.
            read.append(reinterpret_cast<const char*>(r.stream->data()) + read.size(), ready - read.size());
            if (done) break;
        }
        writer.join();
        EXPECT_EQ(r.stream->failed(), cut);
        // Holds for the damaged file too: whatever was released before the failure is a correct
        // beginning of the original.
        EXPECT_TRUE(big.starts_with(read));
        // The full length is reached exactly when the stream was not cut, so a failed body is
        // never mistaken for a complete one.
        EXPECT_EQ(read.size() == big.size(), !cut);
    }
}
