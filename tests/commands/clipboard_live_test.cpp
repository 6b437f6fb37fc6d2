// The clipboard commands over the GTK clipboard on the test desktop, with xclip as the other
// program, and the paste into a GTK entry of a window of this test.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "commands/clipboard.h"
#include "framework/gtk/clipboard_gtk.h"
#include "platform/x11/x11.h"
#include "support/claimed_images.h"
#include "support/eventually.h"
#include "support/needs_desktop.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace commands = corvanta::commands;
namespace fw = corvanta::fw;
using corvanta::testing::TempDir;
using corvanta::testing::eventually;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;
using namespace std::chrono_literals;

namespace {

// GTK's main loop on a thread of its own, as the program runs it on its main thread.
class GtkThread : public ::testing::Environment {
public:
    // Blocks on the promise until the thread knows whether GTK could start, so ok_ is settled
    // before a test reads it. Without a display the thread ends at once and ok_ stays false.
    void SetUp() override {
        std::promise<bool> up;
        auto started = up.get_future();
        thread_ = std::thread([&up] {
            if (!gtk_init_check(nullptr, nullptr)) {
                up.set_value(false);
                return;
            }
            corvanta::x11::install_error_handler();
            up.set_value(true);
            gtk_main();
        });
        ok_ = started.get();
    }
    void TearDown() override {
        // Without GTK there is no loop to quit, and the thread has only to be joined. Otherwise
        // gtk_main_quit must run on the loop's own thread, and the join then waits for gtk_main to
        // return.
        if (ok_) {
            run([] {
                // Let go of the clipboard, so no xclip stays to serve it.
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", 0);
                gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                gtk_main_quit();
                return 0;
            });
        }
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }

    // Runs fn on the GTK thread and returns its result, since GTK calls belong on the thread that
    // runs its loop. The task sits on the caller's stack and is passed by address, so waiting for
    // the result is also what keeps it alive until it has run. An exception from fn reaches the
    // caller through the future. Called from the GTK thread itself, g_main_context_invoke runs the
    // task directly, so a nested call does not wait for itself.
    template <class F>
    static auto run(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        std::packaged_task<R()> task(std::move(fn));
        auto result = task.get_future();
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                (*static_cast<std::packaged_task<R()>*>(p))();
                // One run only: the task cannot be called twice, and its address means nothing
                // once the caller has gone on.
                return G_SOURCE_REMOVE;
            },
            &task);
        return result.get();
    }

private:
    std::thread thread_;
    bool ok_ = false;
};

// Registered during static initialisation, so that SetUp runs before the first test. googletest
// owns and deletes the object; the pointer is kept so that the fixture can ask whether GTK
// started.
GtkThread* gtk_env = static_cast<GtkThread*>(::testing::AddGlobalTestEnvironment(new GtkThread));

// Returns all that the command writes to standard output, NUL bytes included. The exit status is
// not looked at, so a command that fails without output gives an empty string, and the callers
// below build on that.
std::string shell(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

// TARGETS lists the formats the present owner offers. With no owner xclip complains on standard
// error only, so an empty answer means an empty clipboard.
std::string xclip_targets() { return shell("xclip -selection clipboard -o -t TARGETS 2>/dev/null"); }
std::string xclip_text() { return shell("xclip -selection clipboard -o 2>/dev/null"); }

// An image put on the clipboard by xclip, as a PNG (or another format GdkPixbuf writes) made
// from these pixels.
struct Picture {
    int width, height;
    bool alpha;
    std::vector<uint8_t> pixels;  // rows of RGB or RGBA, packed
    std::vector<uint8_t> rgba;    // what the read must answer
};

// Writes the picture to a file with GdkPixbuf and lets xclip offer it. xclip goes on serving it
// from the background, so the wait for the type in its targets makes sure that the command under
// test will find the new owner. A failed ASSERT ends only this function, not the test that called
// it.
void offer_png(const Picture& p, const TempDir& dir, const std::string& format = "png") {
    const std::string file = (dir.path / ("picture." + format)).string();
    GtkThread::run([&] {
        const int channels = p.alpha ? 4 : 3;
        // Rows padded to a multiple of 4 bytes, as GdkPixbuf keeps them.
        const int stride = (p.width * channels + 3) / 4 * 4;
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, p.alpha, 8, p.width, p.height);
        guint8* px = gdk_pixbuf_get_pixels(pb);
        // Rows are copied one by one because the source is packed and the target is not: with one
        // RGB pixel a row, row y starts at byte 3y in pixels but at 4y in the pixbuf.
        for (int y = 0; y < p.height; ++y)
            std::copy_n(p.pixels.begin() + y * p.width * channels, p.width * channels,
                        px + y * gdk_pixbuf_get_rowstride(pb));
        // Makes sure that the padding is really there, as the pictures in these tests are chosen
        // to have it.
        EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), stride);
        EXPECT_TRUE(gdk_pixbuf_save(pb, file.c_str(), format.c_str(), nullptr, nullptr));
        g_object_unref(pb);
        return 0;
    });
    const std::string type = "image/" + format;
    ASSERT_EQ(std::system(("xclip -selection clipboard -t " + type + " -i " + file).c_str()), 0);
    ASSERT_TRUE(eventually([&] { return xclip_targets().find(type) != std::string::npos; }));
}

void offer_nothing() {
    // Setting a text first makes this program the owner. gtk_clipboard_clear gives up only a
    // selection the program itself holds, so on its own it would leave xclip's offer in place.
    GtkThread::run([] {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(cb, "", 0);
        gtk_clipboard_clear(cb);
        return 0;
    });
    ASSERT_TRUE(eventually([] { return xclip_targets().empty(); }));
}

class DesktopClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        CORVANTA_NEEDS_DESKTOP(gtk_env->ok());
        // The platform gets a plain pointer, so access has to outlive the app. It is declared
        // before t for that reason: members are destroyed in reverse order, and t goes first.
        t.platform().clipboard_access = access.get();
    }
    std::unique_ptr<fw::ClipboardAccess> access = fw::gtk::make_clipboard();
    // Only the clipboard commands are declared, and the state they share is managed in setup,
    // before the first call. The options lambda is called on the spot to give the initial value.
    TestApp t{corvanta::testing::table_of(commands::declare_clipboard), [] {
                  TestAppOptions o;
                  o.setup = [](fw::App& a) {
                      a.manage(std::make_shared<commands::ClipboardState>(), "ClipboardState");
                  };
                  return o;
              }()};
    // The text the commands remember, which is separate from what the clipboard holds. The lock
    // lasts to the end of the expression, long enough for the copy.
    std::optional<std::string> last_text() {
        return t.app().try_state<commands::ClipboardState>()->lock_ignoring_poison()->last_text;
    }
    struct Printed {
        corvanta::testing::CallResult r;
        std::string out;
    };
    // Runs a command and keeps what it prints, since the messages are checked as well as the
    // answer. googletest allows one capture of standard output at a time, so it is ended here in
    // the same call.
    Printed call(const std::string& name, const std::string& args = "{}") {
        ::testing::internal::CaptureStdout();
        auto r = t.call(name, args);
        return {r, ::testing::internal::GetCapturedStdout()};
    }
    TempDir dir;
};

TEST_F(DesktopClipboard, EmptyClipboardIsThreeNulls) {
    offer_nothing();
    // A text from before shows that a read which finds nothing leaves the remembered one alone.
    t.app().try_state<commands::ClipboardState>()->lock_ignoring_poison()->last_text = "earlier";
    auto p = call("clipboard_read");
    ASSERT_TRUE(p.r.ok);
    // The timestamp changes with every read, so the answer is compared only up to it.
    EXPECT_EQ(p.r.text.substr(0, p.r.text.find(",\"timestamp\":")), R"({"text":null,"html":null,"image":null)");
    EXPECT_EQ(p.out,
              "[Clipboard] clipboard:read - Reading content\n[Clipboard] No text content available\n"
              "[Clipboard] No image content available\n");
    EXPECT_EQ(last_text(), "earlier");
}

TEST_F(DesktopClipboard, ImageFromAnotherProgramAsRgba) {
    // The last pixel of the second picture has alpha 0 and must still come back with blue 255:
    // colours are answered as stored, not multiplied by alpha.
    const std::vector<Picture> pictures = {
        // Three RGB pixels a row: 9 bytes padded to 12, and alpha 255 added.
        {3, 2, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
        {2, 1, true, {200, 100, 50, 128, 0, 0, 255, 0}, {200, 100, 50, 128, 0, 0, 255, 0}},
    };
    // A PNG is decoded apart from GTK; a program that offers only another format is read by GTK.
    const std::pair<size_t, std::string> offers[] = {{0, "png"}, {1, "png"}, {0, "bmp"}};
    for (const auto& [index, format] : offers) {
        SCOPED_TRACE(format);
        const auto& pic = pictures[index];
        offer_png(pic, dir, format);
        auto p = call("clipboard_read");
        std::string image;
        fw::append_byte_array(image, pic.rgba);
        EXPECT_EQ(p.r.text.substr(0, p.r.text.find(",\"timestamp\":")),
                  R"({"text":null,"html":null,"image":)" + image);
        // The size printed is that of the RGBA answer: the 3 x 2 picture gives 24 bytes though its
        // RGB source has 18.
        EXPECT_EQ(p.out,
                  "[Clipboard] clipboard:read - Reading content\n[Clipboard] No text content available\n"
                  "[Clipboard] ✅ Image content read: " +
                      std::to_string(pic.width * pic.height * 4) + " bytes\n");
    }
}

TEST_F(DesktopClipboard, BytesOfferedAsPngThatDoNotDecodeAreNoImage) {
    const auto file = dir.path / "not.png";
    std::ofstream(file) << "not a picture";
    ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i " + file.string()).c_str()), 0);
    ASSERT_TRUE(eventually([] { return xclip_targets().find("image/png") != std::string::npos; }));
    auto p = call("clipboard_read");
    // Unlike the images refused in the next test, this one is no error: the read succeeds, with
    // null for the image.
    ASSERT_TRUE(p.r.ok);
    EXPECT_EQ(p.r.text.substr(0, p.r.text.find(",\"timestamp\":")), R"({"text":null,"html":null,"image":null)");
    EXPECT_NE(p.out.find("[Clipboard] No image content available\n"), std::string::npos) << p.out;
}

// Images that cannot be read are an error in words on both paths: a PNG over the command's own X
// connection, any other format through GTK (decoded off its thread), each refused from its header.
TEST_F(DesktopClipboard, ImagesTooLargeOrCutShortAreRefusedOnEitherPath) {
    // Offered only for the file it leaves behind, a valid BMP from which the cut one below is
    // made; the offers in the loop take its place on the clipboard.
    offer_png({64, 64, false, std::vector<uint8_t>(64 * 64 * 3, 90), {}}, dir, "bmp");
    std::string bmp;
    {
        std::ifstream in(dir.path / "picture.bmp", std::ios::binary);
        bmp.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string too_large = "The image on the clipboard is too large to read: ";
    const std::string unreadable = "The image on the clipboard cannot be read: ";
    using corvanta::testing::bmp_claiming;
    using corvanta::testing::png_claiming;
    // The claiming images state a large size in their headers: 16384 x 16384 is 268435456 pixels,
    // and 673 x 24929 is 16777217, one more than 4096 x 4096. The last case is half of a real
    // file, so its header is whole and its pixel rows run out.
    const struct {
        const char* type;
        std::string bytes, error;
    } cases[] = {
        {"image/png", png_claiming(16384, 16384), too_large + "16384 x 16384"},
        {"image/png", png_claiming(673, 24929), too_large + "673 x 24929"},
        {"image/bmp", bmp_claiming(16384, 16384), too_large + "16384 x 16384"},
        {"image/bmp", bmp_claiming(673, 24929), too_large + "673 x 24929"},
        {"image/bmp", bmp.substr(0, bmp.size() / 2), unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto file = dir.path / "offered";
        std::ofstream(file, std::ios::binary) << c.bytes;
        ASSERT_EQ(std::system(("xclip -selection clipboard -t " + std::string(c.type) + " -i " + file.string()).c_str()),
                  0);
        ASSERT_TRUE(eventually([&] { return xclip_targets().find(c.type) != std::string::npos; }));
        auto p = call("clipboard_read");
        EXPECT_FALSE(p.r.ok);
        // Tests that the answer starts with the expected words; what follows "cannot be read: " is
        // left open.
        EXPECT_EQ(p.r.text.rfind(c.error, 0), 0u) << p.r.text;
    }
}

TEST_F(DesktopClipboard, CopiedTextIsSeenByOthersAndReadBack) {
    auto copy = call("clipboard_copy", R"({"content":"héllo"})");
    EXPECT_EQ(copy.r.text, "true");
    // The count printed as chars is in UTF-8 bytes: "héllo" has 5 letters, and its é takes two
    // bytes.
    EXPECT_EQ(copy.out,
              "[Clipboard] clipboard:copy - Setting content: 6 chars\n"
              "[Clipboard] ✅ clipboard:copy completed successfully\n");
    // xclip is a separate process, so the text reaches it only if the GTK thread answers its
    // request.
    EXPECT_EQ(xclip_text(), "héllo");
    auto read = call("clipboard_read");
    EXPECT_EQ(read.r.text.substr(0, read.r.text.find(",\"timestamp\":")),
              R"({"text":"héllo","html":null,"image":null)");
    EXPECT_NE(read.out.find("[Clipboard] ✅ Text content read: 6 chars\n"), std::string::npos);

    // and a text another program holds
    ASSERT_EQ(std::system("printf 'from xclip' | xclip -selection clipboard -i"), 0);
    ASSERT_TRUE(eventually([] { return xclip_text() == "from xclip"; }));
    read = call("clipboard_read");
    EXPECT_EQ(read.r.text.substr(0, read.r.text.find(",\"timestamp\":")),
              R"({"text":"from xclip","html":null,"image":null)");
    EXPECT_EQ(last_text(), "from xclip");

    // and one too large for a single answer, which comes in pieces
    const std::string large(3 << 20, 'w');
    const auto file = dir.path / "large.txt";
    // Goes through a file, as 3145728 characters would not fit on a command line.
    std::ofstream(file) << large;
    ASSERT_EQ(std::system(("xclip -selection clipboard -i " + file.string()).c_str()), 0);
    ASSERT_TRUE(eventually([] { return xclip_targets().find("UTF8_STRING") != std::string::npos; }));
    read = call("clipboard_read");
    EXPECT_NE(read.out.find("[Clipboard] ✅ Text content read: 3145728 chars\n"), std::string::npos) << read.out;
    // The count alone would not show pieces mixed up or overwritten, so the whole text is
    // compared.
    EXPECT_EQ(last_text(), large);
}

TEST_F(DesktopClipboard, RecheckLeavesTheProbeText) {
    ASSERT_EQ(std::system("printf 'user text' | xclip -selection clipboard -i"), 0);
    ASSERT_TRUE(eventually([] { return xclip_text() == "user text"; }));
    auto p = call("clipboard_recheck_permissions");
    EXPECT_EQ(p.r.text, "true");
    EXPECT_EQ(p.out, "[Clipboard] Rechecking permissions\n[Clipboard] ✅ Full clipboard access available\n");
    // The check writes its own text to the clipboard and does not put the user's back.
    EXPECT_EQ(xclip_text(), "test_permission_check");

    // With only an image there, the read half finds no text. It must come before the write, or it
    // would find the probe and report true; the probe is left behind even though the answer is an
    // error.
    offer_png({1, 1, false, {0, 0, 0}, {}}, dir);
    p = call("clipboard_recheck_permissions");
    EXPECT_FALSE(p.r.ok);
    EXPECT_EQ(p.r.text, "Limited clipboard access - read: false, write: true");
    EXPECT_EQ(p.out,
              "[Clipboard] Rechecking permissions\n"
              "[Clipboard] ⚠️ Limited clipboard access - read: false, write: true\n");
    EXPECT_EQ(xclip_text(), "test_permission_check");
}

// A window with one entry that has the keyboard focus; it counts the key presses it gets.
// The keys the X server holds down, by name, read on a connection of the test's own.
std::string keys_held() {
    // Asks the X server itself, not GTK, whose view depends on the events it has handled. A failed
    // connection is returned as text, so a comparison with the empty string fails and shows why.
    auto c = corvanta::x11::Connection::open();
    if (!c) return "no connection: " + c.error();
    char map[32];
    XQueryKeymap(c->get(), map);
    std::string held;
    // The map has one bit for each of 256 key codes, and X key codes start at 8. Code 37, for
    // example, is bit 5 of byte 4.
    for (int code = 8; code < 256; ++code) {
        if (!(map[code / 8] & (1 << (code % 8)))) continue;
        // Takes the unshifted symbol of the first layout, so a key has the same name whatever
        // modifiers are down. A key without a named symbol is listed by its code.
        const char* name = XKeysymToString(XkbKeycodeToKeysym(c->get(), KeyCode(code), 0, 0));
        held += (held.empty() ? "" : " ") + std::string(name ? name : std::to_string(code));
    }
    return held;
}

// The widgets and the press count are touched only on the GTK thread, through run, so they need no
// lock.
struct EntryWindow {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    int presses = 0;

    EntryWindow() {
        GtkThread::run([this] {
            window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(window), 300, 80);
            entry = gtk_entry_new();
            gtk_container_add(GTK_CONTAINER(window), entry);
            // Connected to the window, which gets a key before the entry does. Returning FALSE
            // passes the key on, so it is counted and still reaches the entry; TRUE would swallow
            // the paste.
            g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                                 ++static_cast<EntryWindow*>(p)->presses;
                                 return FALSE;
                             }),
                             this);
            // The X window exists only once the widget is shown, and its id is needed for the
            // property set below.
            gtk_widget_show_all(window);
            // Named as another program's: a paste from one of the program's own windows goes to
            // the window in front before it instead.
            unsigned long other = static_cast<unsigned long>(::getppid());
            Display* d = gdk_x11_display_get_xdisplay(gtk_widget_get_display(window));
            // Replaces the process id that GTK gave the window with that of the parent process.
            // Xlib takes 32-bit property items as longs, hence the unsigned long variable.
            XChangeProperty(d, gdk_x11_window_get_xid(gtk_widget_get_window(window)), XInternAtom(d, "_NET_WM_PID", False),
                            XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&other), 1);
            gtk_window_present(GTK_WINDOW(window));
            gtk_widget_grab_focus(entry);
            return 0;
        });
    }
    // The key handler holds a pointer to this object, so the window has to be gone before the
    // object is; run returns only after it is destroyed.
    ~EntryWindow() {
        GtkThread::run([this] {
            gtk_widget_destroy(window);
            return 0;
        });
    }
    // Both are needed: XTest keys go to whatever has the keyboard focus, so in an inactive window
    // the entry would never see them.
    bool focused() {
        return GtkThread::run([this] { return gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_has_focus(entry); });
    }
    std::string text() { return GtkThread::run([this] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))); }); }
    int key_presses() { return GtkThread::run([this] { return presses; }); }
};

TEST_F(DesktopClipboard, PasteReachesTheFocusedEntryOnlyWithText) {
    EntryWindow w;
    ASSERT_TRUE(eventually([&] { return w.focused(); })) << "the window did not get the focus";

    // An image alone gives nothing to paste. The answer is then a plain false, not an error, and
    // no key may be sent.
    offer_png({1, 1, false, {9, 9, 9}, {}}, dir);
    auto p = call("clipboard_paste");
    EXPECT_EQ(p.r.text, "false");
    EXPECT_NE(p.out.find("[Clipboard] No text content available for paste\n"), std::string::npos);

    ASSERT_EQ(call("clipboard_copy", R"({"content":"héllo"})").r.text, "true");
    p = call("clipboard_paste");
    EXPECT_EQ(p.r.text, "true");
    EXPECT_NE(p.out.find("[Clipboard] Pasting 6 chars to active application\n"
                         "[Clipboard] Executing X11 paste via XTest\n"
                         "[Clipboard] ✅ X11 auto-paste successful\n"),
              std::string::npos)
        << p.out;
    // The key events travel through the X server and the GTK loop, so the text may arrive after
    // the command has answered.
    EXPECT_TRUE(eventually([&] { return w.text() == "héllo"; })) << w.text();
    // Control and v: the paste without text sent no key before them.
    EXPECT_EQ(w.key_presses(), 2);
    // Every key the paste pressed is up again: a Control left down would turn the user's next
    // keys into shortcuts.
    EXPECT_EQ(keys_held(), "");
}

}  // namespace
