// The clipboard commands over the scripted clipboard of the fake platform.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

#include "commands/clipboard.h"
#include "commands/shared_state.h"
#include "framework/clipboard.h"
#include "platform/screen/screen.h"
#include "support/claimed_images.h"
#include "support/env_override.h"
#include "support/test_app.h"

namespace commands = corvanta::commands;
namespace fw = corvanta::fw;
using corvanta::testing::EnvOverride;
using corvanta::testing::FakeClipboard;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

namespace {

// Keeps a command's answer together with what was printed while it ran, so one call can be checked
// on both sides.
struct Printed {
    corvanta::testing::CallResult r;
    std::string out;
};

// The answer with its timestamp replaced by T, once it has been checked to be the time now.
std::string untimed(const std::string& json) {
    std::smatch m;
    // The pattern is tied to the end of the string, so the timestamp has to be the last member of
    // the answer.
    static const std::regex tail(R"(,"timestamp":(\d+)\}$)");
    // An answer with no trailing timestamp, such as an error text, comes back unchanged, and the
    // caller's comparison then shows it in full.
    if (!std::regex_search(json, m, tail)) return json;
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Both clocks are cut to whole seconds and the call itself takes time, so a difference of up
    // to two seconds is accepted.
    EXPECT_LE(std::abs(std::stoll(m[1]) - now), 2) << json;
    // Cuts at the comma before the member: {"text":null,"timestamp":1700000000} becomes
    // {"text":null,"timestamp":T}.
    return json.substr(0, static_cast<size_t>(m.position(0))) + ",\"timestamp\":T}";
}

// The clipboard commands with the owner's PNG scripted too (none unless a test sets one: no X
// connection, the platform is asked), so no test reads the session's real clipboard.
using Png = fw::Result<std::optional<std::string>>;

// Wraps a plain PNG source in the signature the commands expect and ignores the list it is handed.
// Three outcomes stay apart: a failure passes on as an error, an empty optional means there is no
// PNG, and bytes become a file of type image/png.
std::function<fw::Result<std::optional<commands::ClipboardFile>>(const std::vector<std::string>&)> as_png(
    std::function<Png()> png) {
    return [png](const std::vector<std::string>&) -> fw::Result<std::optional<commands::ClipboardFile>> {
        auto p = png();
        // The error has to be ruled out before the next line looks at the optional inside the
        // result.
        if (!p) return fw::Error(p.error());
        if (!*p) return std::optional<commands::ClipboardFile>();
        return std::optional(commands::ClipboardFile{"image/png", **p});
    };
}

// Builds the command table around a PNG answer held by shared pointer. The lambda reads the
// pointer's target at each call, so a test can assign a new answer after the table and the app
// exist.
fw::CommandTable table_with_png(std::shared_ptr<Png> png,
                                std::function<std::unique_ptr<corvanta::input::PasteSender>()> paste = nullptr) {
    fw::CommandTable t;
    commands::declare_clipboard_with(t, {std::move(paste), as_png([png] { return *png; })});
    return t;
}

// One app with scripted clipboard sources for each test. The members depend on their order: `png`
// comes before `t` because the table built for `t` takes a copy of that pointer.
class Clipboard : public ::testing::Test {
protected:
    // A success that holds an empty optional: there is no PNG and nothing went wrong, which sends
    // reads on to the fake platform's image.
    std::shared_ptr<Png> png = std::make_shared<Png>(std::optional<std::string>());
    TestApp t{table_with_png(png), [] {
                  TestAppOptions o;
                  // The state has to be registered here, since the helpers below use the result of
                  // try_state without checking it for null.
                  o.setup = [](fw::App& a) {
                      a.manage(std::make_shared<commands::ClipboardState>(), "ClipboardState");
                  };
                  return o;
              }()};
    FakeClipboard& board() { return t.platform().fake_clipboard; }
    // Copies the text while the lock is held. Ignoring poison lets the same helper look at the
    // record after a failed holder has poisoned it.
    std::optional<std::string> last_text() {
        return t.app().try_state<commands::ClipboardState>()->lock_ignoring_poison()->last_text;
    }
    void set_last_text(std::string s) {
        t.app().try_state<commands::ClipboardState>()->lock_ignoring_poison()->last_text = std::move(s);
    }
    // Runs one command with standard output captured. Google Test allows one capture at a time, so
    // a test that starts its own capture has to end it before calling this.
    Printed call(const std::string& name, const std::string& args = "{}") {
        ::testing::internal::CaptureStdout();
        auto r = t.call(name, args);
        return {r, ::testing::internal::GetCapturedStdout()};
    }
};

// Each case pairs clipboard content with the JSON answer, the printed lines and the last text
// afterwards. Missing text leaves "earlier" in place, while an empty string counts as text and
// replaces it.
TEST_F(Clipboard, ReadAnswersWhatIsThereAndNotesOnlyText) {
    struct Case {
        std::optional<std::string> text;
        std::optional<fw::ClipboardAccess::Image> image;
        std::string json, lines, last_text;
    };
    // Two pixels of four bytes each make the 8 bytes that the printed line reports. The "chars" of
    // text are bytes too: "héllo" gives 6, because é takes two in UTF-8.
    const fw::ClipboardAccess::Image pixel{1, 2, {1, 2, 3, 255, 0, 10, 200, 128}};
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, R"({"text":null,"html":null,"image":null,"timestamp":T})",
         "[Clipboard] clipboard:read - Reading content\n[Clipboard] No text content available\n"
         "[Clipboard] No image content available\n",
         "earlier"},
        {"h\xC3\xA9llo", std::nullopt, R"({"text":"héllo","html":null,"image":null,"timestamp":T})",
         "[Clipboard] clipboard:read - Reading content\n[Clipboard] ✅ Text content read: 6 chars\n"
         "[Clipboard] No image content available\n",
         "héllo"},
        {std::nullopt, pixel, R"({"text":null,"html":null,"image":[1,2,3,255,0,10,200,128],"timestamp":T})",
         "[Clipboard] clipboard:read - Reading content\n[Clipboard] No text content available\n"
         "[Clipboard] ✅ Image content read: 8 bytes\n",
         "earlier"},
        {"a\"b\n\x01", pixel,
         R"({"text":"a\"b\n\u0001","html":null,"image":[1,2,3,255,0,10,200,128],"timestamp":T})",
         "[Clipboard] clipboard:read - Reading content\n[Clipboard] ✅ Text content read: 5 chars\n"
         "[Clipboard] ✅ Image content read: 8 bytes\n",
         "a\"b\n\x01"},
        {"", std::nullopt, R"({"text":"","html":null,"image":null,"timestamp":T})",
         "[Clipboard] clipboard:read - Reading content\n[Clipboard] ✅ Text content read: 0 chars\n"
         "[Clipboard] No image content available\n",
         ""},
    };
    for (const auto& c : cases) {
        board().text = c.text;
        board().image = c.image;
        // Set again for every case, or a value left by the case before could pass for an untouched
        // one.
        set_last_text("earlier");
        auto p = call("clipboard_read");
        ASSERT_TRUE(p.r.ok) << p.r.text;
        EXPECT_EQ(untimed(p.r.text), c.json);
        EXPECT_EQ(p.out, c.lines);
        EXPECT_EQ(last_text(), c.last_text);
    }
}

TEST_F(Clipboard, CopyReplacesTheContentAndNotesIt) {
    // An image is put there first to show that copying text clears it and does not merely add text
    // beside it.
    board().image = fw::ClipboardAccess::Image{1, 1, {0, 0, 0, 255}};
    auto p = call("clipboard_copy", R"({"content":"héllo"})");
    EXPECT_TRUE(p.r.ok);
    EXPECT_EQ(p.r.text, "true");
    EXPECT_EQ(p.out,
              "[Clipboard] clipboard:copy - Setting content: 6 chars\n"
              "[Clipboard] ✅ clipboard:copy completed successfully\n");
    EXPECT_EQ(board().text, "héllo");
    EXPECT_FALSE(board().image);
    EXPECT_EQ(last_text(), "héllo");
    // and reads back
    auto r = call("clipboard_read");
    // The null image confirms through the command what the fake's fields showed above.
    EXPECT_EQ(untimed(r.r.text), R"({"text":"héllo","html":null,"image":null,"timestamp":T})");
}

// The last text may change only once the clipboard has taken the new content. Refusal has its own
// wording, while a clipboard that stays silent and one that is absent give the same "held by
// another party" text.
TEST_F(Clipboard, FailedCopyLeavesLastTextAlone) {
    struct Case {
        const char* name;
        std::function<void(TestApp&)> script;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"refused", [](TestApp& t) { t.platform().fake_clipboard.refuse_writes = true; },
         "Failed to set clipboard content: Unknown error while interacting with the clipboard: Could not place the "
         "specified text to the clipboard"},
        {"never answers", [](TestApp& t) { t.platform().fake_clipboard.silent = true; },
         "Failed to set clipboard content: The native clipboard is not accessible due to being held by another "
         "party."},
        {"no clipboard", [](TestApp& t) { t.platform().clipboard_access = nullptr; },
         "Failed to set clipboard content: The native clipboard is not accessible due to being held by another "
         "party."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new app, because its script leaves the platform changed, for example
        // with a null clipboard_access.
        TestApp app(corvanta::testing::table_of(commands::declare_clipboard), [] {
            TestAppOptions o;
            o.setup = [](fw::App& a) { a.manage(std::make_shared<commands::ClipboardState>(), "ClipboardState"); };
            return o;
        }());
        c.script(app);
        auto state = app.app().try_state<commands::ClipboardState>();
        state->lock_ignoring_poison()->last_text = "kept";
        ::testing::internal::CaptureStdout();
        auto r = app.call("clipboard_copy", R"({"content":"new"})");
        auto out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.error);
        // The opening line is printed before the attempt, and no completion line follows a
        // failure.
        EXPECT_EQ(out, "[Clipboard] clipboard:copy - Setting content: 3 chars\n");
        EXPECT_EQ(state->lock_ignoring_poison()->last_text, "kept");
    }
}

// The owner's PNG is decoded beside the platform's clipboard, which is asked only for what it
// cannot give: no PNG, or bytes that are no PNG (some owners answer any format with theirs).
TEST_F(Clipboard, ImageOfferedAsPngIsDecodedHereAndTheRestAskedOfThePlatform) {
    // The pixels are partly and fully transparent, yet their colours must come back unchanged.
    // Multiplying by alpha would turn the first pixel's 200 into about 100 and the second's 255
    // into 0.
    const corvanta::screen::Image picture{2, 1, {200, 100, 50, 128, 0, 0, 255, 0}};
    auto file = corvanta::screen::encode_png(picture);
    ASSERT_TRUE(file.ok()) << file.error();
    const std::string encoded(file->begin(), file->end());
    struct Case {
        const char* name;
        std::optional<std::string> png;
        std::string image;
    } cases[] = {
        {"a PNG", encoded, "[200,100,50,128,0,0,255,0]"},
        {"no PNG", std::nullopt, "[9,9,9,255]"},
        {"bytes that are no PNG", std::string("BM\x36\x00"), "[9,9,9,255]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *png = c.png;
        // The platform offers a different image in every case, so the bytes in the answer tell
        // which source was used.
        board().image = fw::ClipboardAccess::Image{1, 1, {9, 9, 9, 255}};
        auto p = call("clipboard_read");
        ASSERT_TRUE(p.r.ok) << p.r.text;
        EXPECT_EQ(untimed(p.r.text), R"({"text":null,"html":null,"image":)" + c.image + R"(,"timestamp":T})");
    }
}

// An image that is there and cannot be read is an error in words, whichever path met it, and
// the platform is not asked for what the owner's PNG already answered.
TEST_F(Clipboard, ImagesTooLargeCutShortOrNeverEndingAreRefusedInWords) {
    // The largest image accepted: 4096 x 4096 is 16777216 pixels, or 67108864 bytes at four each,
    // which is the 1 << 26 expected below. 673 x 24929 is 16777217 pixels, just one more.
    auto cap = corvanta::screen::encode_png({4096, 4096, std::vector<uint8_t>(size_t(4096) * 4096 * 4, 7)});
    ASSERT_TRUE(cap.ok()) << cap.error();
    // A small valid PNG to cut. Its closing IEND chunk takes 12 bytes, so losing the last 20 also
    // damages the chunk before it.
    auto small = corvanta::screen::encode_png({2, 1, {1, 2, 3, 4, 5, 6, 7, 8}});
    ASSERT_TRUE(small.ok());
    const std::string too_large = "The image on the clipboard is too large to read: ";
    const std::string unreadable = "The image on the clipboard cannot be read: ";
    struct Case {
        const char* name;
        // Holds a whole result, so a case can script a failing owner as well as bytes or no PNG.
        Png png;
        std::optional<std::string> platform_error;
        std::string error;     // the answer's text starts with it; empty: an image of `bytes`
        size_t bytes = 0;
    } cases[] = {
        {"a 16384 x 16384 bomb", std::optional(corvanta::testing::png_claiming(16384, 16384)), {},
         too_large + "16384 x 16384"},
        {"exactly at the cap", std::optional(std::string(cap->begin(), cap->end())), {}, "", size_t(1) << 26},
        {"one pixel over the cap", std::optional(corvanta::testing::png_claiming(673, 24929)), {},
         too_large + "673 x 24929"},
        {"a PNG cut short", std::optional(std::string(small->begin(), small->begin() + long(small->size()) - 20)), {},
         unreadable},
        {"an owner that never finishes", fw::Error("no answer for the selection CLIPBOARD as image/png in time"), {},
         unreadable + "no answer for the selection CLIPBOARD as image/png in time"},
        {"the platform's own refusal", std::optional<std::string>(), too_large + "20000 x 1", too_large + "20000 x 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *png = c.png;
        // A readable platform image is on offer throughout. If a refused PNG fell back to the
        // platform, `got.image` would be set and the case would fail.
        board().image = fw::ClipboardAccess::Image{1, 1, {9, 9, 9, 255}};
        board().image_error = c.platform_error;
        ::testing::internal::CaptureStdout();
        // Called directly and not through the command, because the returned content keeps the
        // image and the image error in separate fields.
        auto got = commands::read_clipboard_content(t.platform(), *t.app().try_state<commands::ClipboardState>(),
                                                    {nullptr, as_png([this] { return *png; })});
        const std::string out = ::testing::internal::GetCapturedStdout();
        // An empty expected error marks the case at the cap, where the image must arrive whole and
        // without an error.
        if (c.error.empty()) {
            ASSERT_TRUE(got.image);
            EXPECT_EQ(got.image->size(), c.bytes);
            EXPECT_FALSE(got.image_error);
            continue;
        }
        EXPECT_FALSE(got.image);
        ASSERT_TRUE(got.image_error);
        // Searching backwards from position 0 matches at the start alone, which leaves the decoder
        // free to add its own detail after the prefix.
        EXPECT_EQ(got.image_error->rfind(c.error, 0), 0u) << *got.image_error;
        EXPECT_NE(out.find("[Clipboard] ❌ " + *got.image_error + "\n"), std::string::npos) << out;
    }
    // The command answers the error; a paste, which needs only the text, goes on.
    *png = std::optional(corvanta::testing::png_claiming(16384, 16384));
    // The last case left a platform error behind; it is cleared so that the oversized PNG is the
    // sole cause of the failure below.
    board().image_error.reset();
    board().text = "words";
    auto read = call("clipboard_read");
    EXPECT_FALSE(read.r.ok);
    EXPECT_EQ(read.r.text, too_large + "16384 x 16384");
    // Without a display the paste stops before any key is sent to the session running the tests.
    // The printed line is enough to show that the image error did not end it earlier.
    EnvOverride no_display("DISPLAY", nullptr);
    auto paste = call("clipboard_paste");
    EXPECT_NE(paste.out.find("[Clipboard] Pasting 5 chars to active application\n"), std::string::npos) << paste.out;
}

TEST_F(Clipboard, PasteWithoutTextSendsNothing) {
    board().image = fw::ClipboardAccess::Image{1, 1, {9, 9, 9, 255}};
    EnvOverride no_display("DISPLAY", nullptr);  // a key sent would fail: the answer shows none was
    auto p = call("clipboard_paste");
    EXPECT_TRUE(p.r.ok);
    // Having nothing to paste is a successful call that answers false, not an error, even when an
    // image is there.
    EXPECT_EQ(p.r.text, "false");
    EXPECT_EQ(p.out,
              "[Clipboard] clipboard:paste - Starting auto-paste operation\n"
              "[Clipboard] clipboard:read - Reading content\n[Clipboard] No text content available\n"
              "[Clipboard] ✅ Image content read: 4 bytes\n[Clipboard] No text content available for paste\n");
}

// The text is read and recorded before the sender tries the display, so the last text is the
// clipboard's even though the paste fails.
TEST_F(Clipboard, PasteWithoutDisplayFailsAfterNotingTheText) {
    board().text = "héllo";
    EnvOverride no_display("DISPLAY", nullptr);
    auto p = call("clipboard_paste");
    EXPECT_FALSE(p.r.ok);
    EXPECT_EQ(p.r.text, "Failed to execute XTest paste: cannot open display \"\"");
    EXPECT_EQ(p.out,
              "[Clipboard] clipboard:paste - Starting auto-paste operation\n"
              "[Clipboard] clipboard:read - Reading content\n[Clipboard] ✅ Text content read: 6 chars\n"
              "[Clipboard] No image content available\n[Clipboard] Pasting 6 chars to active application\n"
              "[Clipboard] Executing X11 paste via XTest\n");
    EXPECT_EQ(last_text(), "héllo");
}

// A sender that cannot open is the missing extension; one whose keys are refused is a failed
// paste, and says so on standard output.
TEST(ClipboardPaste, TheSendersTwoFailuresAreWordedApart) {
    // A sender whose two steps are scripted by strings: an empty one means that step succeeds, any
    // other becomes its error.
    struct ScriptedSender : corvanta::input::PasteSender {
        std::string open_error, send_error;
        fw::Result<void> open() override { return open_error.empty() ? fw::Ok() : fw::Result<void>(fw::Error(open_error)); }
        fw::Result<void> send() override { return send_error.empty() ? fw::Ok() : fw::Result<void>(fw::Error(send_error)); }
    };
    struct Case {
        std::string open_error, send_error;
        bool ok;
        // The expected end of the output. When opening fails, this is still the "Executing" line,
        // because that failure is told in the answer and not printed.
        std::string text, last_line;
    } cases[] = {
        {"", "", true, "true", "[Clipboard] ✅ X11 auto-paste successful\n"},
        {"no XTest", "", false, "Failed to execute XTest paste: no XTest", "[Clipboard] Executing X11 paste via XTest\n"},
        {"", "BadValue", false, "Failed to paste: BadValue", "[Clipboard] ❌ X11 auto-paste failed: BadValue\n"},
        // The page tells this one by its words: only our own windows were there to paste into.
        {"", corvanta::input::kNoOtherWindow, false,
         std::string("Failed to paste: ") + corvanta::input::kNoOtherWindow,
         std::string("[Clipboard] ❌ X11 auto-paste failed: ") + corvanta::input::kNoOtherWindow + "\n"},
    };
    for (const auto& c : cases) {
        // The factory holds the case by reference. That works because the table and the app are
        // destroyed within the same turn of the loop.
        fw::CommandTable table = table_with_png(std::make_shared<Png>(std::optional<std::string>()), [&c] {
            auto s = std::make_unique<ScriptedSender>();
            s->open_error = c.open_error;
            s->send_error = c.send_error;
            return s;
        });
        TestAppOptions o;
        o.setup = [](fw::App& a) { a.manage(std::make_shared<commands::ClipboardState>(), "ClipboardState"); };
        TestApp app(std::move(table), std::move(o));
        // Some text has to be there: without it a paste answers false and reaches neither of the
        // scripted failures.
        app.platform().fake_clipboard.text = "hi";
        ::testing::internal::CaptureStdout();
        auto r = app.call("clipboard_paste");
        auto out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.text, c.text);
        EXPECT_TRUE(out.ends_with(c.last_line)) << out;
    }
}

// The check tries a read and then a write of "test_permission_check". A write that succeeds leaves
// that text on the clipboard, as `left` records, and a refused one leaves the user's text. Either
// half failing makes the whole command an error.
TEST_F(Clipboard, RecheckProbesReadAndWrite) {
    struct Case {
        std::optional<std::string> text;
        bool refuse_writes;
        bool ok;
        std::string answer, last_line;
        std::optional<std::string> left;
    };
    const std::vector<Case> cases = {
        {"user text", false, true, "true", "[Clipboard] ✅ Full clipboard access available", "test_permission_check"},
        {std::nullopt, false, false, "Limited clipboard access - read: false, write: true",
         "[Clipboard] ⚠️ Limited clipboard access - read: false, write: true", "test_permission_check"},
        {"user text", true, false, "Limited clipboard access - read: true, write: false",
         "[Clipboard] ⚠️ Limited clipboard access - read: true, write: false", "user text"},
    };
    for (const auto& c : cases) {
        board().text = c.text;
        // With an image present and no text, the second case still reports read: false, so the
        // read half depends on text.
        board().image = fw::ClipboardAccess::Image{1, 1, {0, 0, 0, 255}};
        board().refuse_writes = c.refuse_writes;
        set_last_text("earlier");
        auto p = call("clipboard_recheck_permissions");
        EXPECT_EQ(p.r.ok, c.ok);
        EXPECT_EQ(p.r.text, c.answer);
        EXPECT_EQ(p.out, "[Clipboard] Rechecking permissions\n" + c.last_line + "\n");
        EXPECT_EQ(board().text, c.left);
        // The probe goes past the record, so neither the text it read nor the one it wrote becomes
        // the last text.
        EXPECT_EQ(last_text(), "earlier");
    }
}

// Reads and copies treat a poisoned record differently: a read ignores the poison and stores its
// text, while a copy answers with the poison error and leaves the record as it was.
TEST_F(Clipboard, PoisonedRecordIsWrittenByReadsAndRefusedByCopy) {
    auto state = t.app().try_state<commands::ClipboardState>();
    try {
        // The exception leaves this scope while the guard is alive, and unwinding past a held
        // guard is what poisons the lock.
        auto held = state->lock();
        throw std::runtime_error("a task failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state->is_poisoned());
    board().text = "read";
    EXPECT_TRUE(call("clipboard_read").r.ok);
    EXPECT_EQ(last_text(), "read");
    auto p = call("clipboard_copy", R"({"content":"copied"})");
    EXPECT_FALSE(p.r.ok);
    EXPECT_EQ(p.r.text, fw::kPoisonedLock);
    EXPECT_EQ(last_text(), "read");
}

// The waits over a platform clipboard: a released request, a late one, and no text.
TEST(ClipboardWait, ReleasedOrLateRequestsCountAsHeld) {
    // Each request is taken by value and destroyed when the method returns, so the waiting side
    // sees its callback released without an answer.
    struct Releasing : fw::ClipboardAccess {
        void read_text(TextRead) override {}  // dropped at once
        void read_image(ImageRead) override {}
        void write_text(std::string, Written) override {}
    };
    corvanta::testing::FakePlatform p;
    Releasing releasing;
    p.clipboard_access = &releasing;
    // A released request ends the wait at once: with an hour to wait, anything else hangs.
    EXPECT_EQ(fw::clipboard::read_text(p, std::chrono::hours(1)).error(), fw::clipboard::kHeld);

    p.clipboard_access = &p.fake_clipboard;
    p.fake_clipboard.silent = true;
    // A silent clipboard leaves the wait to run out, hence the 50 milliseconds.
    EXPECT_EQ(fw::clipboard::read_image(p, std::chrono::milliseconds(50)).error(), fw::clipboard::kHeld);
    p.fake_clipboard.silent = false;
    // The clipboard answers now but holds no text, which is a different error from being held.
    EXPECT_EQ(fw::clipboard::read_text(p).error(), fw::clipboard::kNotThere);
}

}  // namespace
