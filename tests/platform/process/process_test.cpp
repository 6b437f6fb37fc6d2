/*
 * Runs spawn against a helper program that sits next to the test executable and checks how a start
 * fails, how output lines and the termination arrive, and what killing, releasing or dropping a
 * child leads to. Most tests get a handle and an event receiver from start, read the receiver to
 * its end with drain, and pass the resulting Transcript to expect_ended. Since drain blocks until
 * the stream ends, a child that waits on its standard input has to be released or killed before
 * it. The handle's pid is then used to see whether the child was reaped.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/reaped.h"
#include "support/temp_dir.h"

using namespace corvanta::platform;
using Kind = CommandEvent::Kind;

namespace {

const char* const kSidecar = "corvanta-monitor";

std::filesystem::path fixture() { return corvanta::fw::executable_dir() / kSidecar; }

// Aborts on failure because a function that returns a value cannot use gtest's ASSERT macros, and
// there is no ChildProcess to hand back.
ChildProcess start(const std::vector<std::string>& args = {}) {
    auto r = spawn(fixture(), args);
    if (!r) {
        ADD_FAILURE() << r.error();
        std::abort();
    }
    return std::move(r).value();
}

struct Transcript {
    std::vector<std::string> out, err;
    std::vector<CommandEvent> rest;  // errors and the termination, in order
};

// Reads until the stream ends; the termination must be the stream's last event.
Transcript drain(EventReceiver& events) {
    Transcript t;
    while (auto e = events.next()) {
        // Checked before the new event is stored, so anything that follows a termination fails
        // here, whether it is output, an error or a second termination.
        EXPECT_TRUE(t.rest.empty() || t.rest.back().kind != Kind::Terminated)
            << "event after the termination";
        if (e->kind == Kind::Stdout) t.out.push_back(e->bytes);
        else if (e->kind == Kind::Stderr) t.err.push_back(e->bytes);
        else t.rest.push_back(*e);
    }
    EXPECT_FALSE(events.next()) << "stream reopened";
    return t;
}

// The transcript's only non-output event must be the termination, with this code and signal.
void expect_ended(const Transcript& t, std::optional<int> code, std::optional<int> signal) {
    // A failed ASSERT leaves only this helper, not the test that called it. That is why callers
    // read the termination with rest.at(0), which throws on an empty list instead of reading past
    // its end.
    ASSERT_EQ(t.rest.size(), 1u) << "expected exactly one event besides output";
    const CommandEvent& end = t.rest[0];
    ASSERT_EQ(end.kind, Kind::Terminated) << end.bytes;
    EXPECT_EQ(end.code, code);
    EXPECT_EQ(end.signal, signal);
}

void expect_ok(const corvanta::fw::Result<void>& r) { EXPECT_TRUE(r.ok()) << r.error(); }

using corvanta::testing::TempDir;

}  // namespace

using corvanta::testing::eventually_reaped;
using corvanta::testing::reaped;

TEST(Spawn, FailsWithTheProgramAndTheReason) {
    TempDir dir;
    // A file made through ofstream has no execute permission, so starting it gives EACCES, while
    // the path that was never created gives ENOENT.
    std::ofstream(dir.path / "plain") << "data\n";
    struct Case {
        std::filesystem::path program;
        int code;
    } cases[] = {
        {dir.path / "missing", ENOENT},
        {dir.path / "plain", EACCES},
    };
    for (const auto& c : cases) {
        auto r = spawn(c.program);
        ASSERT_FALSE(r.ok()) << c.program;
        // The platform's text for a failed system call, as everywhere else.
        EXPECT_EQ(r.error(), "failed to start " + c.program.string() + ": " + strerror(c.code) + " (os error " +
                                 std::to_string(c.code) + ")");
    }
}

TEST(Spawn, DeliversRawLinesThenTheTerminationOnceStdinCloses) {
    auto child = start();
    // The fixture waits for standard input to close; seeing its lines first shows it is alive.
    auto first = child.events.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "monitor started");
    // Letting go of the handle closes the child's standard input, which is what the fixture waits
    // for before it finishes. The pid stays readable from the handle afterwards, as the reaped
    // check below needs.
    child.handle.release();

    auto t = drain(child.events);
    // The last line has no newline; the CRLF line loses both; the empty line stays.
    EXPECT_EQ(t.out, (std::vector<std::string>{"bad \xff\xfe bytes", "windows line", "", "bye"}));
    EXPECT_EQ(t.err, (std::vector<std::string>{"warning on stderr"}));
    expect_ended(t, 0, std::nullopt);
    EXPECT_EQ(termination_text(t.rest.at(0)), "code=0 signal=none");
    EXPECT_TRUE(reaped(child.handle.pid()));
}

TEST(Spawn, JoinsALineLongerThanOneRead) {
    // The 200000 bytes exceed the 64 KiB that a Linux pipe holds by default, so the line arrives
    // over several reads and has to be joined. The handle is still held during drain, so this mode
    // of the fixture must end without waiting for its input to close.
    auto child = start({"--long-line"});
    auto t = drain(child.events);
    ASSERT_EQ(t.out.size(), 2u);
    EXPECT_EQ(t.out[0], std::string(200000, 'x'));
    EXPECT_EQ(t.out[1], "end");
    expect_ended(t, 0, std::nullopt);
}

TEST(Kill, EndsARunningChildAtOnce) {
    auto child = start();
    ASSERT_TRUE(child.events.next());  // running, blocked on its standard input
    expect_ok(child.handle.kill());

    auto t = drain(child.events);
    // The fixture writes "bye" last, once its input has closed. Its absence shows that the signal
    // ended the child and not an end of input.
    EXPECT_TRUE(std::find(t.out.begin(), t.out.end(), "bye") == t.out.end());
    expect_ended(t, std::nullopt, SIGKILL);
    EXPECT_EQ(termination_text(t.rest.at(0)), "code=none signal=9");
    EXPECT_TRUE(reaped(child.handle.pid()));
}

TEST(Kill, OfAChildThatAlreadyEndedSucceeds) {
    auto child = start({"--exit-at-once"});
    expect_ended(drain(child.events), 3, std::nullopt);
    ASSERT_TRUE(reaped(child.handle.pid()));

    // The first round kills a child that is already reaped, the second repeats the call on the
    // same handle; both must report success.
    for (int i = 0; i < 2; ++i) expect_ok(child.handle.kill());
}

// The ended child's pid is handed to a new process on purpose; killing the old handle must
// leave the new process alone.
TEST(Kill, NeverReachesAProcessThatReusedThePid) {
    auto old_child = start({"--exit-at-once"});
    drain(old_child.events);
    const pid_t pid = old_child.handle.pid();
    ASSERT_TRUE(reaped(pid));

    std::optional<ChildProcess> reuser;
    for (int attempt = 0; attempt < 20 && !reuser; ++attempt) {
        // The kernel hands out the pid after the one stored here, so writing pid - 1 makes the
        // next process likely to get pid: for an old pid of 4321, 4320 is written. The write needs
        // privileges, and the flush makes a refusal show up at once, which skips the test.
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        if (!last || !(last << (pid - 1) << std::flush)) GTEST_SKIP() << "cannot choose the next pid here";
        last.close();
        auto c = start();
        // Another process may have taken the number in between. A child with the wrong pid is
        // killed and drained before the next of at most 20 attempts.
        if (c.handle.pid() == pid) {
            reuser.emplace(std::move(c));
        } else {
            (void)c.handle.kill();
            drain(c.events);
        }
    }
    if (!reuser) GTEST_SKIP() << "another process took the pid first";

    expect_ok(old_child.handle.kill());

    // Had the kill reached the new process, its transcript would end with SIGKILL and without
    // "bye". A normal end after release proves it was untouched.
    reuser->handle.release();
    auto t = drain(reuser->events);
    EXPECT_TRUE(!t.out.empty() && t.out.back() == "bye");
    expect_ended(t, 0, std::nullopt);
}

TEST(Release, OfTheFirstOfTwoChildrenEndsOnlyTheFirst) {
    auto first = start();
    auto second = start();  // must not inherit the first one's stdin pipe
    ASSERT_TRUE(first.events.next());
    ASSERT_TRUE(second.events.next());
    const pid_t first_pid = first.handle.pid();
    {
        // The handle is moved into a local that dies at the closing brace, so this covers release
        // by destruction. If the second child had inherited the write end of the first one's pipe,
        // the first would see no end of input and drain below would hang.
        ChildHandle replaced = std::move(first.handle);
    }

    auto t = drain(first.events);
    EXPECT_TRUE(!t.out.empty() && t.out.back() == "bye");
    expect_ended(t, 0, std::nullopt);
    EXPECT_TRUE(reaped(first_pid));
    EXPECT_FALSE(reaped(second.handle.pid()));

    expect_ok(second.handle.kill());
    expect_ended(drain(second.events), std::nullopt, SIGKILL);
}

TEST(Release, WithTheReceiverDroppedStillReapsTheChild) {
    pid_t pid;
    {
        auto child = start();
        pid = child.handle.pid();
        {
            // The receiver goes first, so nobody reads events when the handle is destroyed at the
            // end of the outer block. With no stream to wait on, the test polls for the reaping by
            // pid.
            EventReceiver dropped = std::move(child.events);
        }
    }
    EXPECT_TRUE(eventually_reaped(pid));
}
