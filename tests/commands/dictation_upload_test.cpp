// The dictation upload: the WAV image, the worker's outcomes and texts, their order, kept segments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <thread>

#include "commands/dictation_upload.h"
#include "framework/log.h"
#include "support/http_mock.h"
#include "support/speech_wav.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/vad_pipeline_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using commands::VadConfig;
using testing::le16s;
using testing::le32;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;
using Pipeline = testing::VadPipelineTest;
namespace vd = commands::vad_detail;

// The expected values fit a scale of 32767 above zero and 32768 below, cut towards zero: 0.5 gives
// 16383.5 and so 16383, -0.5 gives -16384. Values beyond the range, infinities included, stop at
// its ends, and NaN becomes silence.
TEST(VadWav, SampleConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int16_t> cases[] = {
        {1.0f, 32767},  {-1.0f, -32768}, {0.5f, 16383}, {-0.5f, -16384},  {2.0f, 32767},
        {-3.0f, -32768}, {inf, 32767},   {-inf, -32768}, {std::nanf(""), 0}, {-0.0f, 0},
        {-0.000001f, 0}, {0.0f, 0},
    };
    for (auto [x, v] : cases) EXPECT_EQ(vd::segment_pcm16(x), v) << x;
}

TEST(VadWav, Layout) {
    std::vector<float> s(320, 0.5f);
    // The first sample differs from the rest, so the two reads at the end prove both the order of
    // the samples and where the data starts.
    s[0] = -1.0f;
    auto wav = vd::segment_wav(s);
    ASSERT_TRUE(wav.ok());
    // A 44-byte header and 320 samples of two bytes. The RIFF size leaves out its own first 8
    // bytes, giving 676, and the data size counts the samples alone, giving 640.
    ASSERT_EQ(wav->size(), 684u);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(le32(*wav, 4), 676u);
    EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(*wav, 16), 16u);
    // One 32-bit little-endian read covers two 16-bit fields, the lower half being the first of
    // them.
    EXPECT_EQ(le32(*wav, 20), 1u | (1u << 16));  // PCM, mono
    EXPECT_EQ(le32(*wav, 24), 16000u);
    // Bytes per second: 16000 samples of two bytes.
    EXPECT_EQ(le32(*wav, 28), 32000u);
    // Two bytes per sample frame in the lower half, 16 bits per sample in the upper.
    EXPECT_EQ(le32(*wav, 32), 2u | (16u << 16));
    EXPECT_EQ(wav->substr(36, 4), "data");
    EXPECT_EQ(le32(*wav, 40), 640u);
    EXPECT_EQ(le16s(*wav, 44), -32768);
    EXPECT_EQ(le16s(*wav, 46), 16383);
}

// The worker on its own: output choice and the error texts.
class Worker : public ::testing::Test {
protected:
    // Failed uploads keep their segment under the data folder: a folder of the test's own.
    std::unique_ptr<testing::TestApp> make_app(const std::string& data = "") {
        testing::TestAppOptions o;
        // The data folder is chosen through the environment given to the app, so kept segments
        // land under the test's folder and not the user's.
        o.env = testing::process_env_with({{"XDG_DATA_HOME", data.empty() ? data_.path.string() : data}});
        return std::make_unique<testing::TestApp>(fw::CommandTable{}, std::move(o));
    }
    // Declared before `app_`, whose initializer reads this path. Destruction runs the other way
    // round, so the app is gone before its folder.
    testing::TempDir data_;
    std::unique_ptr<testing::TestApp> app_ = make_app();
    std::vector<float> samples_ = std::vector<float>(320, 0.25f);
};

// Only the exact word "polished" selects the processed text; "Polished" and an empty mode give the
// plain one. A processed text that is missing or null falls back to the plain text, values that
// are not strings count as empty, and the last of two equal keys wins.
TEST_F(Worker, OutputFollowsTheModeExactly) {
    struct Case {
        std::string mode;
        std::string body;
        std::string event;  // the result payload without duration_ms
    };
    const Case cases[] = {
        {"polished", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"Hi!","processed_text":"Hi!","text":"hi"})"},
        {"polished", R"({"text":"hi"})", R"("output":"hi","processed_text":"hi","text":"hi"})"},
        {"polished", R"({"text":"hi","processed_text":null})", R"("output":"hi","processed_text":"hi","text":"hi"})"},
        {"raw", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"hi","processed_text":"Hi!","text":"hi"})"},
        {"Polished", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"hi","processed_text":"Hi!","text":"hi"})"},
        {"", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"hi","processed_text":"Hi!","text":"hi"})"},
        {"polished", R"({"text":null,"processed_text":"Hi!"})", R"("output":"Hi!","processed_text":"Hi!","text":""})"},
        {"polished", R"({"text":5,"processed_text":7})", R"("output":"","processed_text":"","text":""})"},
        {"polished", R"(["hi"])", R"("output":"","processed_text":"","text":""})"},
        {"raw", R"({"text":"a","text":"b"})", R"("output":"b","processed_text":"b","text":"b"})"},
    };
    for (const auto& c : cases) {
        MockServer mock([&](const RawRequest&) { return RawReply{reply_bytes(200, c.body)}; });
        // A new app for each case starts with an empty event list, so exactly two events can be
        // expected.
        app_ = make_app();
        VadConfig cfg;
        cfg.output_mode = c.mode;
        cfg.api_url = mock.base() + "/t";
        // The worker is called on this thread and has sent its events by the time it returns, so
        // no waiting is needed.
        vd::transcription_worker(app_->app(), samples_, cfg, 1234, 77, {});
        auto ev = app_->events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0].first, "vad:transcribing");
        EXPECT_EQ(ev[0].second, R"({"timestamp":1234})");
        EXPECT_EQ(ev[1].first, "vad:transcription-result");
        // The JSON keys come out in alphabetical order, which puts duration_ms first and lets the
        // rest of the payload be joined on.
        EXPECT_EQ(ev[1].second, R"({"duration_ms":77,)" + c.event) << c.mode << " " << c.body;
    }
}

// Three kinds of failure have their own prefix: a body that cannot be parsed, an HTTP status that
// is an error, and a request that could not be made. Each also has to leave an error in the log
// and a note that the segment was kept.
TEST_F(Worker, ErrorTable) {
    MockServer mock([](const RawRequest& r) {
        if (r.path == "/empty") return RawReply{reply_bytes(200, "")};
        // Promises 50 bytes and sends four. The cut body is reported as a parse failure, not as a
        // failed request.
        if (r.path == "/cut") return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"te"};
        return RawReply{reply_bytes(401, "Unauthorized", "text/plain")};
    });
    // The port alone, for building an address that lacks its scheme.
    const std::string port = mock.base().substr(mock.base().rfind(':') + 1);
    struct Case {
        std::string url, key;
        std::string prefix;
    };
    const Case cases[] = {
        {mock.base() + "/empty", "k", "Failed to parse Whisper response: EOF while parsing a value"},
        {mock.base() + "/cut", "k", "Failed to parse Whisper response: "},
        {mock.base() + "/auth", "k", "Whisper API error (401): Unauthorized"},
        {mock.base() + "/auth", "line\nfeed", "Whisper request failed: "},
        {"127.0.0.1:" + port + "/auth", "k", "Whisper request failed: "},
        {"", "k", "Whisper request failed: "},
    };
    // The first three cases reach the server. A line break in the key, an address without a scheme
    // and an empty address all fail before a connection is made.
    int expected_connections = 3;
    for (const auto& c : cases) {
        app_ = make_app();
        std::vector<fw::log::Record> recs;
        int obs = fw::log::add_observer([&](const fw::log::Record& r) {
            // Other parts of the app may log as well, so only the records of this target are
            // counted.
            if (r.target == "corvanta_app_lib::commands::vad_native") recs.push_back(r);
        });
        VadConfig cfg;
        cfg.api_url = c.url;
        cfg.api_key = c.key;
        vd::transcription_worker(app_->app(), samples_, cfg, 1, 2, {});
        // The observer writes into a vector local to this turn of the loop, so it has to be
        // removed before that vector goes.
        fw::log::remove_observer(obs);
        auto ev = app_->events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[1].first, "vad:transcription-error");
        auto err = fw::Json::parse(ev[1].second)["error"].get<std::string>();
        // Only the start is compared, as the rest of some messages is the wording of the parser or
        // the HTTP library.
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].level, fw::log::Level::Error);
        // The log and the page's event must carry the same error text.
        EXPECT_EQ(recs[0].message, "[VadNative] Whisper error: " + err);
        EXPECT_EQ(recs[1].message.rfind("[VadNative] Segment kept for another try: ", 0), 0u) << recs[1].message;
    }
    EXPECT_EQ(mock.connections(), expected_connections);
}

// A failed upload leaves the segment in the data folder, for the user alone, and the events
// as they were; a successful one leaves nothing.
TEST_F(Worker, FailedUploadKeepsTheSegment) {
    MockServer mock([](const RawRequest& r) {
        return RawReply{r.path == "/ok" ? reply_bytes(200, R"({"text":"hi"})") : reply_bytes(503, "down", "text/plain")};
    });
    const auto folder = app_->app().paths().app_data / "dictation";
    auto kept = [&] {
        std::vector<fs::path> v;
        // The folder may not exist yet, and iterating over a missing one would throw.
        if (fs::exists(folder))
            for (auto& e : fs::directory_iterator(folder)) v.push_back(e.path());
        return v;
    };
    VadConfig cfg;
    cfg.api_url = mock.base() + "/ok";
    vd::transcription_worker(app_->app(), samples_, cfg, 1000, 2, {});
    EXPECT_TRUE(kept().empty());

    cfg.api_url = mock.base() + "/down";
    // One sample stands out, so the byte comparison below would notice data that was shifted or
    // reordered.
    samples_[5] = -0.5f;
    // Both runs use the timestamp 1000, so the file name needs something more than the time to
    // keep the second from replacing the first.
    for (int i = 0; i < 2; ++i) vd::transcription_worker(app_->app(), samples_, cfg, 1000, 2, {});
    EXPECT_EQ(app_->events().back().second, R"({"error":"Whisper API error (503): down"})");
    auto files = kept();
    ASSERT_EQ(files.size(), 2u) << "two failures in one millisecond keep two files";
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (auto& f : files) {
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        EXPECT_EQ(f.filename().string().rfind("dictation-1000-", 0), 0u) << f;
        EXPECT_EQ(f.extension(), ".wav");
        std::ifstream in(f, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *vd::segment_wav(samples_)) << f;
    }

    // No data folder to keep it in: said in the log, the page still hears of the failure.
    fs::path blocked = data_.path / "file";
    // A regular file now stands where the data folder should be, so no folder can be created
    // beneath it.
    std::ofstream(blocked) << "x";
    app_ = make_app(blocked.string());
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") lines.push_back(r.message);
    });
    vd::transcription_worker(app_->app(), samples_, cfg, 1000, 2, {});
    fw::log::remove_observer(obs);
    // The upload error is still logged first; the failure to keep the segment follows it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[VadNative] Failed to keep the segment: ", 0), 0u) << lines[1];
    EXPECT_EQ(app_->events().back().first, "vad:transcription-error");
}

TEST_F(Worker, EmptyOptionalPartsAreLeftOut) {
    MockServer mock([](const RawRequest&) { return RawReply{reply_bytes(200, R"({"text":""})")}; });
    VadConfig cfg;
    cfg.api_url = mock.base() + "/t";
    cfg.language = "";
    vd::transcription_worker(app_->app(), samples_, cfg, 1, 2, {});
    auto parts = testing::parse_form(mock.requests().at(0));
    // The language is sent even when it is empty, as the last of exactly four parts. An empty key
    // likewise still produces an authorization header.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3].name, "language");
    EXPECT_EQ(parts[3].data, "");
    EXPECT_EQ(parts[0].filename, "recording.wav");
    EXPECT_EQ(parts[0].content_type, "audio/wav");
    // The prefix and its space are sent with nothing after them.
    EXPECT_EQ(mock.requests().at(0).headers.at("authorization"), "Bearer ");
}

// A ticket waits for every earlier one, delivered or dropped; each settles once.
TEST(VadResultOrder, ReleasesInTicketOrder) {
    testing::TestApp app{fw::CommandTable{}};
    vd::ResultOrder order;
    std::vector<uint64_t> t;
    for (int i = 0; i < 5; ++i) t.push_back(order.take_ticket());
    // Looks only at payloads, so the order of the numbers is the order of delivery.
    auto sent = [&] {
        std::vector<std::string> v;
        for (auto& e : app.events()) v.push_back(e.second);
        return v;
    };
    // Tickets 1 and 3 have their results, but ticket 0 is still open, so both are held back.
    order.deliver(app.app(), t[1], "r", fw::Json(1));
    order.deliver(app.app(), t[3], "r", fw::Json(3));
    EXPECT_TRUE(sent().empty());
    // Settling ticket 0 releases 0 and then 1, and stops at the gap left by ticket 2.
    order.deliver(app.app(), t[0], "r", fw::Json(0));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0", "1"}));
    // Dropping sends nothing for ticket 2 itself, but closes the gap and lets the waiting 3 out.
    order.drop(app.app(), t[2]);
    EXPECT_EQ(sent(), (std::vector<std::string>{"0", "1", "3"}));
    order.deliver(app.app(), t[2], "r", fw::Json(2));  // settled already
    order.deliver(app.app(), t[4], "r", fw::Json(4));
    // A drop after the delivery changes nothing, just as the late delivery for ticket 2 was
    // ignored.
    order.drop(app.app(), t[4]);
    EXPECT_EQ(sent(), (std::vector<std::string>{"0", "1", "3", "4"}));
}

// Outcomes reach the page in the order of the presses: a slow first upload holds the second's
// result, so the text left last is the newest press's.
TEST_F(Pipeline, NewestPressIsAnsweredLast) {
    build(16000, 1);
    MockServer slow([](const RawRequest&) {
        return RawReply{reply_bytes(200, R"({"text":"first"})"), std::chrono::milliseconds(1500)};
    });
    MockServer fast([](const RawRequest&) { return RawReply{reply_bytes(200, R"({"text":"second"})")}; });
    MockServer failing([](const RawRequest&) { return RawReply{reply_bytes(500, "no", "text/plain")}; });
    // Each server is paired with the number of connections it will have seen once this press's
    // upload arrives. The fast one is used twice, so its second entry waits for 2.
    const std::pair<MockServer*, int> presses[] = {{&slow, 1}, {&fast, 1}, {&failing, 1}, {&fast, 2}};
    for (auto [server, seen] : presses) {
        state_->config->lock_ignoring_poison()->api_url = server->base() + "/t";
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        feed_frames(2);
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        // Waits up to five seconds for the upload to reach its server, so each press is known to
        // be under way before the next changes the address.
        for (int i = 0; i < 500 && server->connections() < seen; ++i) std::this_thread::sleep_for(10ms);
    }
    // Three of the four outcomes are results. The error comes before the last of them in ticket
    // order, so waiting for the third result covers it as well.
    ASSERT_TRUE(app_->wait_event("vad:transcription-result", 3));
    std::vector<std::string> outcomes;
    for (auto& [name, p] : app_->events()) {
        if (name == "vad:transcription-result") outcomes.push_back(fw::Json::parse(p)["text"].get<std::string>());
        if (name == "vad:transcription-error") outcomes.push_back("error");
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"first", "second", "error", "second"}));
    EXPECT_EQ(slow.connections(), 1);
}

// Try again goes where the dictation went, with the bytes that were kept, and the file goes
// once it is transcribed; a failed retry keeps it.
TEST_F(Pipeline, KeptSegmentIsRetriedAtItsOwnService) {
    // Counts the requests so that the server can fail the first upload with 500 and the first
    // retry with 503, then accept the second retry.
    int calls = 0;
    build(48000, 1);
    MockServer own([&](const RawRequest&) {
        ++calls;
        return RawReply{calls == 2 ? reply_bytes(503, "busy", "text/plain")
                        : calls == 1 ? reply_bytes(500, "down", "text/plain")
                                     : reply_bytes(200, R"({"text":"again","processed_text":"Again."})")};
    });
    {
        // The guard lives in a block of its own, so the configuration is unlocked before the
        // commands below need it.
        auto c = state_->config->lock_ignoring_poison();
        c->api_url = own.base() + "/mine";
        c->api_key = "from-env";
    }
    // The mode is given here and not to the retries, yet the last answer has the processed text as
    // its output: the choice is remembered with the dictation.
    ASSERT_EQ(app_->call("vad_native_start", R"({"outputMode":"polished"})").text, "true");
    feed_frames(5);
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    ASSERT_TRUE(app_->wait_event("vad:transcription-error"));
    const auto folder = app_->app().paths().app_data / "dictation";
    ASSERT_TRUE(fs::is_directory(folder));
    const fs::path kept = fs::directory_iterator(folder)->path();
    std::ifstream in(kept, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const std::string args = fw::Json{{"filePath", kept.string()}}.dump();

    // A retry reports its failure in the command's own answer, and the file stays for another
    // attempt.
    auto failed = app_->call("vad_native_retry", args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Whisper API error (503): busy");
    EXPECT_TRUE(fs::exists(kept)) << "kept for another try";

    // After a restart only the page holds the saved prompt: the retry carries it.
    auto r = app_->call("vad_native_retry",
                        fw::Json{{"filePath", kept.string()}, {"prompt", "Names: Ada."}, {"language", "de"}}.dump());
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"output":"Again.","processed_text":"Again.","text":"again"})");
    // The file is deleted once its text has come back.
    EXPECT_FALSE(fs::exists(kept));
    ASSERT_EQ(own.requests().size(), 3u);
    for (auto& req : own.requests()) {
        EXPECT_EQ(req.path, "/mine");
        EXPECT_EQ(req.headers.at("authorization"), "Bearer from-env");
        // The audio is the first part of the form. All three requests must carry the very bytes
        // found on disk after the first failure.
        EXPECT_EQ(testing::parse_form(req)[0].data, bytes);
    }
    auto field = [](const testing::RawRequest& req, const std::string& name) {
        for (auto& part : testing::parse_form(req))
            if (part.name == name) return part.data;
        // A distinct answer for a missing part, so that it cannot be taken for one that was sent
        // empty.
        return std::string("(none)");
    };
    EXPECT_EQ(field(own.requests()[1], "prompt"), "(none)");
    EXPECT_EQ(field(own.requests()[2], "prompt"), "Names: Ada.");
    EXPECT_EQ(field(own.requests()[2], "language"), "de");
    // The fixture's own server gets nothing, so neither the dictation nor its retries went to
    // another address.
    EXPECT_EQ(mock_->connections(), 0);

    // Only the pipeline's own kept files are sent anywhere.
    std::ofstream(data_.path / "other.wav") << bytes;
    std::ofstream(folder / "notes.wav") << bytes;
    // These are, in turn, a file outside the folder, one inside it without the dictation prefix, a
    // path that climbs out of it, a name that does not exist, and the folder itself. Each answer
    // repeats the path as it was given.
    for (const fs::path& p : {data_.path / "other.wav", folder / "notes.wav", folder / ".." / "other.wav",
                              folder / "dictation-missing.wav", folder})
        EXPECT_EQ(app_->call("vad_native_retry", fw::Json{{"filePath", p.string()}}.dump()).text,
                  "Not a kept dictation: " + p.string());
    EXPECT_EQ(own.connections(), 3);
}

// Try again reads only a regular file of the kept folder, through the one descriptor it checked,
// sends it with the token it was given, and deletes that file and no other.
TEST_F(Pipeline, RetryReadsOnlyTheKeptFileItChecked) {
    build(16000, 1);
    const auto folder = app_->app().paths().app_data / "dictation";
    std::function<void()> while_sent;  // what happens meanwhile; once set, the upload succeeds
    MockServer own([&](const RawRequest&) {
        if (!while_sent) return RawReply{reply_bytes(503, "busy", "text/plain")};
        while_sent();
        return RawReply{reply_bytes(200, R"({"text":"t"})")};
    });
    state_->config->lock_ignoring_poison()->api_url = own.base() + "/t";
    fs::create_directories(folder);
    // The mode is set explicitly because the one from create_directories depends on the umask.
    // Keeping a segment then has to narrow 0755 to 0700.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    auto kept = vd::keep_segment(app_->app(), std::vector<float>(320, 0.25f), 7);
    ASSERT_TRUE(kept.ok()) << kept.error();
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a kept folder made by someone else is closed to others";
    const std::string secret = "outside words";
    // Carries the right prefix and extension, so it can be refused only for where it lies.
    const fs::path outside = data_.path / "dictation-outside.wav";
    std::ofstream(outside) << secret;
    // `extra` is raw JSON placed before the closing brace, so it has to begin with its own comma.
    // The path goes through Json so that it is quoted and escaped.
    auto retry = [&](const fs::path& p, const std::string& extra = "") {
        return app_->call("vad_native_retry", R"({"filePath":)" + fw::Json(p.string()).dump() + extra + "}");
    };

    fs::create_directory(folder / "dictation-folder.wav");
    // A FIFO without a writer blocks an ordinary open for reading, so a retry that opened it that
    // way would hang the test.
    ASSERT_EQ(::mkfifo((folder / "dictation-fifo.wav").c_str(), 0600), 0);
    fs::create_symlink(outside, folder / "dictation-link.wav");
    // Large and sparse: refused by its size, never read.
    {
        std::ofstream big(folder / "dictation-big.wav");
        // Seeking to 512 MiB less one byte and writing a single byte gives a size of 536870912
        // while using hardly any disk space.
        big.seekp((std::streamoff(512) << 20) - 1);
        big << 'x';
    }
    // Has the same file name as the kept segment but lies in another folder, which shows that a
    // matching name is not enough.
    const fs::path namesake = data_.path / kept->filename();
    std::ofstream(namesake) << secret;
    const std::pair<fs::path, std::string> refused[] = {
        {outside, "Not a kept dictation: " + outside.string()},
        {namesake, "Not a kept dictation: " + namesake.string()},
        {folder / "dictation-folder.wav", "Not a kept dictation: " + (folder / "dictation-folder.wav").string()},
        {folder / "dictation-fifo.wav", "Not a kept dictation: " + (folder / "dictation-fifo.wav").string()},
        {folder / "dictation-link.wav", "Not a kept dictation: " + (folder / "dictation-link.wav").string()},
        {folder / "dictation-big.wav", "File too large (536870912 bytes). Maximum size is 256MB."},
    };
    for (const auto& [p, text] : refused) EXPECT_EQ(retry(p).text, text) << p;
    // Every refusal above happened before anything was sent.
    EXPECT_EQ(own.connections(), 0);

    // A path that reaches the kept folder another way is the kept file.
    auto r = retry(folder / ".." / "dictation" / kept->filename(), R"(,"authToken":"given")");
    EXPECT_EQ(r.text, "Whisper API error (503): busy");
    ASSERT_EQ(own.requests().size(), 1u);
    EXPECT_EQ(own.requests()[0].headers.at("authorization"), "Bearer given");

    // The kept name swapped between the file and a link out of the folder while retries run:
    // only the kept bytes are ever sent.
    const fs::path name = *kept, spare = folder / "spare", link = folder / "link";
    // The second hard link holds on to the kept bytes while the name itself is swapped back and
    // forth.
    fs::create_hard_link(name, spare);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Each turn prepares the new entry under another name and renames it over the kept one.
        // The rename replaces it in one step, so a retry finds either the file or the link and no
        // gap between. The error codes are ignored, since an exception leaving this thread would
        // end the program.
        for (bool to_link = true; !done; to_link = !to_link) {
            std::error_code ec;
            if (to_link) fs::create_symlink(outside, link, ec), fs::rename(link, name, ec);
            else fs::create_hard_link(spare, link, ec), fs::rename(link, name, ec);
        }
    });
    // The answers do not matter here: a retry that meets the link may be refused, and one that
    // meets the file gets 503, which leaves it in place.
    for (int i = 0; i < 300; ++i) (void)retry(name);
    done = true;
    // The thread uses local variables by reference, so it has to end before they go, and before
    // the name is set up again below.
    swapper.join();
    // One request was made before the race, so a second proves that at least one retry got through
    // to the server.
    EXPECT_GT(own.requests().size(), 1u) << "no retry found the kept file";
    for (auto& req : own.requests()) EXPECT_NE(testing::parse_form(req)[0].data, secret);

    // The name given to another file while its upload ran: the other file stays.
    fs::remove(name);
    fs::create_hard_link(spare, name);
    // Runs inside the server's handler, after the retry has read its bytes and before it gets an
    // answer. `spare` still refers to the old file, so the new one cannot be given the same inode
    // number.
    while_sent = [&] {
        fs::remove(name);
        std::ofstream(name) << "newer";
    };
    ASSERT_TRUE(retry(name).ok);
    std::ifstream in(name);
    // The successful retry may delete only the file it had read, so the newer file under that name
    // has to survive.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "newer");
}

// A segment that no worker takes (the program is stopping) is kept for another try.
TEST_F(Pipeline, SegmentNotSentWhileStoppingIsKept) {
    build(48000, 2);
    ASSERT_EQ(app_->call("vad_native_start").text, "true");
    // There is no stop after this: the frames are still being recorded when the pipeline ends, and
    // they have to be turned into a segment all the same.
    feed_frames(5);
    const auto folder = app_->app().paths().app_data / "dictation";
    state_.reset();  // the app's release of its state ends the pipeline, after the workers
    app_->app().shutdown(std::chrono::milliseconds(100));
    app_.reset();  // joins whatever took the segment
    ASSERT_TRUE(fs::is_directory(folder));
    auto it = fs::directory_iterator(folder);
    // Checked before the next line reads the entry, since an iterator at its end must not be
    // dereferenced.
    ASSERT_NE(it, fs::directory_iterator());
    // A 44-byte header and 1600 samples of two bytes, 3244 bytes in all; the five frames
    // contribute 320 samples each.
    EXPECT_EQ(fs::file_size(it->path()), 44u + 2u * 1600u) << it->path();
    // Exactly one file: the segment was neither split nor kept twice.
    EXPECT_EQ(++it, fs::directory_iterator());
    EXPECT_EQ(mock_->connections(), 0);
}

}  // namespace
}  // namespace corvanta
