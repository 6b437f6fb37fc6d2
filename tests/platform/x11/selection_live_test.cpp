// Selection reads on a real server (the test session's Xvfb).
#include "platform/x11/selection.h"
#include "platform/x11/x11.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// After gtest: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/needs_desktop.h"
#include "support/selection_owner.h"

namespace x11 = corvanta::x11;

namespace {

// Selections: xclip owns SECONDARY (which no other test uses) for one request, then leaves.
class X11Selection : public ::testing::Test {
protected:
    void SetUp() override { CORVANTA_NEEDS_DESKTOP(std::getenv("DISPLAY")); }
    // Hands the bytes to xclip through a file named after the process id, which keeps test
    // processes that run side by side apart. An ASSERT that fails here leaves only this helper.
    void offer(const std::string& bytes) {
        const auto file = std::filesystem::temp_directory_path() / ("selection-" + std::to_string(getpid()));
        std::ofstream(file, std::ios::binary) << bytes;
        ASSERT_EQ(std::system(("xclip -selection secondary -t " + std::string(kType) + " -l 1 -i " + file.string())
                                  .c_str()),
                  0);
        // The command can return before the selection has its owner, and a read at that moment
        // would find nothing. The loop waits for up to 2 seconds (200 times 10 ms), and the file
        // is removed only after it.
        for (int i = 0; i < 200 && XGetSelectionOwner(c->get(), XInternAtom(c->get(), "SECONDARY", False)) == 0L; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::filesystem::remove(file);
    }
    static constexpr const char* kType = "application/x-corvanta-test";
    // Opened while the fixture is built, before SetUp, so a failure can only be kept in the
    // result. Each test therefore starts by asserting it.
    corvanta::fw::Result<x11::Connection> c = x11::Connection::open();
};

TEST_F(X11Selection, SmallAndLargeTransfersArriveWhole) {
    ASSERT_TRUE(c) << c.error();
    std::string large(3 << 20, '\0');
    // The bytes change with their position, so a piece that is lost, repeated or out of order
    // makes the comparison fail, which a constant fill would not show.
    for (size_t i = 0; i < large.size(); ++i) large[i] = char((i * 2654435761u) >> 13);
    for (const std::string& bytes : {std::string("five!"), large}) {
        SCOPED_TRACE(bytes.size());
        offer(bytes);
        auto got = x11::read_selection(*c, "SECONDARY", kType, std::chrono::seconds(10));
        ASSERT_TRUE(got) << got.error();
        // The answer has two layers: the outer result tells whether the read failed, the inner
        // optional whether there was anything to read.
        ASSERT_TRUE(*got);
        EXPECT_EQ(got->value().size(), bytes.size());
        EXPECT_TRUE(**got == bytes);
    }
}

TEST_F(X11Selection, NoOwnerIsNothingAndASilentOneRunsOutOfTime) {
    ASSERT_TRUE(c) << c.error();
    auto none = x11::read_selection(*c, "CORVANTA_TEST_NOBODY", kType, std::chrono::seconds(1));
    ASSERT_TRUE(none) << none.error();
    // A selection without an owner is a success that holds nothing, unlike the silent owner below,
    // which is an error.
    EXPECT_FALSE(*none);
    // An owner on a connection that never reads its requests.
    auto owner = x11::Connection::open();
    ASSERT_TRUE(owner);
    Display* d = owner->get();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "CORVANTA_TEST_SILENT", False), w, CurrentTime);
    // Requests are buffered in the client, so without this the other connection could ask before
    // the server knows the owner. The owner's connection has to stay open during the read, since
    // closing it would give up the selection.
    XSync(d, False);
    auto late = x11::read_selection(*c, "CORVANTA_TEST_SILENT", kType, std::chrono::milliseconds(300));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "no answer for the selection CORVANTA_TEST_SILENT as " + std::string(kType) + " in time");
}

// Owners of the test's own making, for what xclip does not do: one property over 4 MiB (more
// than one read of it), 32-bit items over more than one read (a long each, as Xlib hands them
// over), and the caps on a transfer's size and time.
using corvanta::testing::SelectionOwner;
constexpr const char* kOwned = "CORVANTA_TEST_OWNED";

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 2654435761u) >> 13);
    return s;
}

TEST_F(X11Selection, OnePropertyOver4MiBAnd32BitItemsArriveWhole) {
    ASSERT_TRUE(c) << c.error();
    std::string longs;
    // Xlib hands over each 32-bit item as a long. With 8-byte longs the data here is 8 MiB and 56
    // bytes, while the property itself is 4 MiB and 28 bytes. The mask keeps bit 31 clear, so
    // widening an item cannot turn it negative and change its upper half.
    for (long i = 0; i < (1L << 20) + 7; ++i) {
        const long item = long((uint64_t(i) * 2654435761u) & 0x7fffffff);
        longs.append(reinterpret_cast<const char*>(&item), sizeof item);
    }
    struct Case {
        const char* name;
        std::string data;
        int format;
    } cases[] = {
        {"8-bit, 5 MiB and 3 bytes", pattern((5 << 20) + 3), 8},
        {"32-bit, 2^20 + 7 items", longs, 32},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SelectionOwner owner(kOwned, kType, k.data, SelectionOwner::Mode::whole, k.format);
        ASSERT_TRUE(owner.ok());
        auto got = x11::read_selection(*c, kOwned, kType, std::chrono::seconds(10));
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(*got);
        EXPECT_EQ(got->value().size(), k.data.size());
        EXPECT_TRUE(**got == k.data);
    }
}

TEST_F(X11Selection, TransfersOverTheirSizeOrTimeStopInWords) {
    ASSERT_TRUE(c) << c.error();
    using Mode = SelectionOwner::Mode;
    // The message names the limit in bytes, which is 1048576 for the cap that the size cases
    // share.
    const std::string too_large = "the selection " + std::string(kOwned) + " as " + kType + " is larger than " +
                                  std::to_string(1 << 20) + " bytes";
    const std::string too_late = "no answer for the selection " + std::string(kOwned) + " as " + kType + " in time";
    // The size cases come in pairs, exactly at the cap and one byte over, for a single property
    // and for pieces, so the limit is inclusive on both paths. The endless case passes 0 as its
    // cap and expects the time message, so 0 must not act as a limit of no bytes.
    struct Case {
        const char* name;
        size_t bytes;
        Mode mode;
        std::string error;  // empty: read whole
        size_t cap = 1 << 20;
    } cases[] = {
        {"one property at the cap", 1 << 20, Mode::whole, ""},
        {"one property a byte over", (1 << 20) + 1, Mode::whole, too_large},
        {"pieces up to the cap", 1 << 20, Mode::incremental, ""},
        {"pieces a byte over", (1 << 20) + 1, Mode::incremental, too_large},
        {"pieces that never end", 1000, Mode::endless, too_late, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string data = pattern(k.bytes);
        SelectionOwner owner(kOwned, kType, data, k.mode, 8, 4096);
        ASSERT_TRUE(owner.ok());
        // The time allowed covers the whole transfer and not each piece; otherwise an owner that
        // keeps sending would hold the read forever.
        auto got = x11::read_selection(*c, kOwned, kType, std::chrono::milliseconds(1500), k.cap);
        if (k.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            ASSERT_TRUE(*got);
            EXPECT_TRUE(**got == data);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), k.error);
        }
    }
}

}  // namespace
