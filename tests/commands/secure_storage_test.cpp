/*
 * Runs the commands that set, get and delete two encrypted values, a provider key and a prompt,
 * against real files in a temporary folder, checking both the answers and what remains on disk.
 * The fixture's options() directs the app to that folder, to a machine id file and to a legacy
 * key. Tests plant files with put(), call commands through TestApp, then use state() to open the
 * file with the encryption helpers directly, so a command's own reading is not the sole evidence.
 * A file sealed under the machine key is the current format; one sealed under the legacy key must
 * be converted when it is read.
 */
#include "commands/secure_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "support/log_capture.h"
#include "support/sealing.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "utils/encryption.h"

namespace {

namespace fs = std::filesystem;
namespace enc = corvanta::encryption;
using corvanta::testing::seal;
using corvanta::testing::TempDir;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

// Serves as the app's legacy_key setting and seals the planted old-format files; if the two
// differed, those files would count as unreadable.
const std::string kLegacyKey = "mjrq-lattice-drum-okapi-v9.2-zzw";

corvanta::fw::CommandTable table() {
    corvanta::fw::CommandTable t;
    corvanta::commands::declare_secure_storage(t);
    return t;
}

// The two stored values, told apart only by their names and texts.
struct Item {
    std::string command;  // "grok_key" or "transcription_prompt"
    std::string arg;
    std::string file;
    std::string old_value, new_value;
    std::string saved, none_stored, deleted;
};
const Item kKey{"grok_key", "key", "grok-key.enc", "gsk_old", "gsk_new",
                "API key saved and verified successfully", "No API key was stored", "API key deleted successfully"};
const Item kPrompt{"transcription_prompt", "prompt", "transcription-prompt.enc", "old prompt", "new prompt",
                   "Transcription prompt saved successfully", "No transcription prompt was stored",
                   "Transcription prompt deleted successfully"};

// Gives the text as a JSON string with its quotation marks and escapes, for building arguments and
// comparing answers.
std::string quoted(const std::string& s) { return corvanta::fw::Json(s).dump(); }
// Builds the exact answer text, with success before message and no spaces.
std::string result(bool ok, const std::string& message) {
    return std::string(R"({"success":)") + (ok ? "true" : "false") + R"(,"message":)" + quoted(message) + "}";
}

class SecureStorage : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it, and members are initialised in
    // order of declaration.
    TempDir root;
    // Not created here, so a test starts without the application folder and can see whether a
    // command makes it.
    fs::path folder = root.path / "data" / "com.corvanta.assistant";
    std::string id_file = (root.path / "machine-id").string();
    // The setting given to the app, kept apart from id_file so that a test can take the id away
    // from the commands while its own helpers still derive the key.
    std::string id_files = id_file;

    // The id is written with blank space around it; the commands and the helpers read the same
    // file and so must treat that space alike.
    void SetUp() override { std::ofstream(id_file) << "\n  4c4c4544-0042-3510-8048-b4c04f4e4d32  \n"; }

    // Copies id_files at the time of the call, so a test that changes it must do so first.
    TestAppOptions options() {
        TestAppOptions o;
        o.settings = {{"provider_key_prefix", "gsk_"}, {"legacy_key", kLegacyKey}, {"machine_id_files", id_files}};
        const std::string r = root.path.string();
        o.env = corvanta::testing::env_of({{"HOME", r + "/home"}, {"XDG_DATA_HOME", r + "/data"}});
        return o;
    }
    std::string path(const Item& item) { return (folder / item.file).string(); }
    std::string machine_key() {
        auto k = enc::derive_machine_key({id_file});
        // Built with an explicit length, because a binary key may contain zero bytes.
        return std::string(reinterpret_cast<const char*>(k->data()), enc::kKeySize);
    }
    void put(const Item& item, const std::string& bytes) {
        // Creates the folder with the process's default permissions, unlike a set command, which
        // makes it private.
        fs::create_directories(folder);
        std::ofstream(path(item), std::ios::binary) << bytes;
    }
    std::string bytes_of(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What the file is now: absent, machine:<text>, legacy:<text> or unreadable.
    std::string state(const Item& item) {
        // The machine key is tried first, then the legacy key; a file that neither opens is
        // unreadable. Reading here changes nothing on disk, unlike a get command.
        if (!fs::exists(path(item))) return "absent";
        const std::string b = bytes_of(path(item));
        if (auto t = enc::decrypt_text(b, {id_file})) return "machine:" + *t;
        if (auto t = enc::decrypt_legacy_text(b, kLegacyKey)) return "legacy:" + *t;
        return "unreadable";
    }
    mode_t mode(const fs::path& p) {
        struct stat st;
        // Keeps the permission bits and drops the file type; 0 stands for a path that cannot be
        // examined.
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

TEST_F(SecureStorage, StatesAndCommands) {
    // Two items, four starting states and three operations make 24 combinations, each from an
    // empty data folder.
    enum class Start { Absent, Machine, Legacy, Unreadable };
    const Start starts[] = {Start::Absent, Start::Machine, Start::Legacy, Start::Unreadable};
    for (const Item* item : {&kKey, &kPrompt}) {
        for (Start start : starts) {
            for (const std::string op : {"set", "get", "delete"}) {
                // Removes just the data folder: the machine id file lies beside it and must
                // survive.
                fs::remove_all(root.path / "data");
                TestApp t(table(), options());
                switch (start) {
                    case Start::Absent: break;
                    case Start::Machine: put(*item, seal(machine_key(), item->old_value)); break;
                    case Start::Legacy: put(*item, seal(kLegacyKey, item->old_value)); break;
                    // Five bytes are fewer than the 28 that sealing adds to a text, so this cannot
                    // be opened under either key.
                    case Start::Unreadable: put(*item, "short"); break;
                }
                const std::string was = state(*item);
                const std::string name = item->command + "_" + op;
                SCOPED_TRACE(name + " on " + was);
                // Only the set takes an argument, named key or prompt depending on the item.
                auto r = op == "set" ? t.call(name, "{" + quoted(item->arg) + ":" + quoted(item->new_value) + "}")
                                     : t.call(name);
                ASSERT_TRUE(r.ok) << r.text;
                std::string want_answer, want_state;
                if (op == "set") {
                    want_answer = result(true, item->saved);
                    want_state = "machine:" + item->new_value;
                } else if (op == "get") {
                    // A readable value is returned and ends up under the machine key. An
                    // unreadable file gives null, the same answer as no file, and is removed.
                    bool has = start == Start::Machine || start == Start::Legacy;
                    want_answer = has ? quoted(item->old_value) : "null";
                    want_state = has ? "machine:" + item->old_value : "absent";  // legacy files move over
                } else {
                    want_answer = result(true, start == Start::Absent ? item->none_stored : item->deleted);
                    want_state = "absent";
                }
                EXPECT_EQ(r.text, want_answer);
                EXPECT_EQ(state(*item), want_state);
                // A file already in the current format is not rewritten by a get and keeps the
                // mode put() gave it, so that start is left out. Newly written and converted files
                // must be open to their owner alone.
                if (want_state != "absent" && start != Start::Machine) {
                    EXPECT_EQ(mode(path(*item)), 0600u);
                }
                // The data folder serves as the reference for an existing folder, since put() made
                // both with the same default permissions.
                if (op == "set") {
                    // Made here: private. Already there: left as it was.
                    EXPECT_EQ(mode(folder), start == Start::Absent ? 0700u : mode(root.path / "data"));
                    EXPECT_FALSE(fs::exists(path(*item) + ".tmp"));
                }
                if (op != "set" && start == Start::Absent) {
                    EXPECT_FALSE(fs::exists(folder));  // nothing created
                }
            }
        }
    }
}

TEST_F(SecureStorage, ApiKeyPrefix) {
    TestApp t(table(), options());
    const std::string bad = result(false, "Invalid Grok API key format. Key should start with \"gsk_\"");
    // The envelope has 30 characters and the message 57; its two quotation marks each gain a
    // backslash, 89 in all.
    ASSERT_EQ(bad.size(), std::string(R"({"success":false,"message":""})").size() + 57 + 2);  // 2 escapes
    // The prefix must match in case and stand at the very start, but nothing has to follow it. The
    // order matters: the last accepted key is the one read back below.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", result(false, "Invalid API key provided")},
        {"gsk", bad},
        {"GSK_abc", bad},
        {"gsK_abc", bad},
        {" gsk_abc", bad},
        {"gsk_", result(true, kKey.saved)},
        {"gsk_abc ", result(true, kKey.saved)},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(t.call("grok_key_set", "{\"key\":" + quoted(key) + "}").text, want) << key;
    // The last stored key comes back exactly as passed, trailing space and all.
    EXPECT_EQ(t.call("grok_key_get").text, quoted("gsk_abc "));
    // Eight characters of key, trailing space included, plus the 28 bytes of sealing: 36.
    EXPECT_EQ(fs::file_size(path(kKey)), 8u + 28u);

    // A text without the prefix in either format is deleted by the get.
    for (const auto& bytes : {seal(machine_key(), "xai_abc"), seal(kLegacyKey, "xai_abc")}) {
        // Opening the file is not enough: the prefix is tested again on the decrypted text.
        put(kKey, bytes);
        EXPECT_EQ(t.call("grok_key_get").text, "null");
        EXPECT_FALSE(fs::exists(path(kKey)));
    }
}

TEST_F(SecureStorage, PromptLength) {
    TestApp t(table(), options());
    // One character that takes four bytes in UTF-8, so 250 of them are 1000 bytes. They are kept
    // whole, which shows that the limit counts characters, not bytes.
    const std::string four = "\xF0\x9F\x98\x80";
    std::string s250, s251;
    for (int i = 0; i < 250; ++i) s250 += four;
    s251 = s250 + four;
    struct Case {
        std::string prompt, kept;
    };
    // The fourth prompt has 251 characters. The cut removes the b and keeps the two-byte letter
    // before it intact, leaving 250 characters in 251 bytes and a file of 279. An empty prompt is
    // stored too, and reads back as empty, not null.
    const std::vector<Case> cases = {
        {std::string(300, 'p'), std::string(250, 'p')},
        {s250, s250},
        {s251, s250},
        {std::string(249, 'a') + "\xC3\xA9" "b", std::string(249, 'a') + "\xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.call("transcription_prompt_set", "{\"prompt\":" + quoted(c.prompt) + "}").text, result(true, kPrompt.saved));
        EXPECT_EQ(t.call("transcription_prompt_get").text, quoted(c.kept));
        EXPECT_EQ(fs::file_size(path(kPrompt)), c.kept.size() + 28);
    }
}

TEST_F(SecureStorage, UnreadableFilesAreDropped) {
    TestApp t(table(), options());
    std::string changed = seal(machine_key(), "gsk_x");
    // Flips one bit of a 33-byte file; decryption must notice the change rather than return
    // altered text.
    changed[14] ^= 1;
    std::ofstream(root.path / "other-id") << "another-computer\n";
    auto other = enc::encrypt_text("gsk_x", {(root.path / "other-id").string()}).value();
    // One byte short of the smallest sealed file, a damaged file, and an intact one made under
    // another machine's id all end the same way.
    for (const auto& bytes : {std::string(27, 'a'), changed, other}) {
        put(kKey, bytes);
        EXPECT_EQ(t.call("grok_key_get").text, "null");
        EXPECT_FALSE(fs::exists(path(kKey)));
    }
}

TEST_F(SecureStorage, WithoutAMachineIdOnlyDeleteWorks) {
    // Two absent paths joined by a colon, set before options() copies them into the app.
    id_files = (root.path / "absent").string() + ":" + (root.path / "absent-too").string();
    TestApp t(table(), options());
    const std::string no_id = "Failed to read machine id: No such file or directory (os error 2)";
    EXPECT_EQ(t.call("grok_key_get").text, "null");  // no file: nothing to open
    EXPECT_EQ(t.call("grok_key_set", R"({"key":"gsk_new"})").text, no_id);
    // Even an empty prompt is encrypted, so it needs the id as well.
    EXPECT_EQ(t.call("transcription_prompt_set", R"({"prompt":""})").text, no_id);
    EXPECT_FALSE(fs::exists(path(kKey)));
    // Sealed with the id file that still exists, so the file is a good one that the app merely
    // lacks the key for.
    const std::string old = seal(machine_key(), "gsk_old");
    put(kKey, old);
    // Without a key the file cannot be judged, so the get reports an error instead of dropping it
    // as unreadable, and the stored value survives until the id is back.
    EXPECT_EQ(t.call("grok_key_get").text, no_id);
    EXPECT_EQ(t.call("grok_key_set", R"({"key":"gsk_new"})").text, no_id);
    EXPECT_EQ(bytes_of(path(kKey)), old);  // left in place
    // Deleting needs no decryption and therefore no id.
    EXPECT_EQ(t.call("grok_key_delete").text, result(true, kKey.deleted));
}

TEST_F(SecureStorage, AFolderInPlaceOfTheFile) {
    TestApp t(table(), options());
    fs::create_directories(path(kKey));
    const std::string is_dir = "Is a directory (os error 21)";
    EXPECT_EQ(t.call("grok_key_get").text, "Failed to read key file: " + is_dir);
    // The folder is empty, yet the delete must refuse it rather than remove it, as the last check
    // confirms.
    EXPECT_EQ(t.call("grok_key_delete").text, "Failed to delete key file: " + is_dir);
    EXPECT_EQ(t.call("grok_key_set", R"({"key":"gsk_new"})").text, "Failed to write encrypted key: " + is_dir);
    // A failed set must clean up its temporary file.
    EXPECT_FALSE(fs::exists(path(kKey) + ".tmp"));
    EXPECT_TRUE(fs::is_directory(path(kKey)));
}

// A file where the application data folder should be: sets cannot make it, gets find nothing.
TEST_F(SecureStorage, AFileInPlaceOfTheFolder) {
    TestApp t(table(), options());
    fs::create_directories(folder.parent_path());
    // An ordinary file now takes the folder's name, so no path below it can exist. That is why the
    // get and the delete answer as if nothing were stored.
    std::ofstream(folder.string()) << "x";
    EXPECT_EQ(t.call("grok_key_set", R"({"key":"gsk_new"})").text,
              "Failed to create app data directory: File exists (os error 17)");
    EXPECT_EQ(t.call("transcription_prompt_set", R"({"prompt":"p"})").text,
              "Failed to create app data directory: File exists (os error 17)");
    EXPECT_EQ(t.call("grok_key_get").text, "null");
    EXPECT_EQ(t.call("transcription_prompt_delete").text, result(true, kPrompt.none_stored));
}

// As a crash during a set leaves it: the old file whole, a partial temporary file beside it.
TEST_F(SecureStorage, CrashLeftoverIsNeverReadAndIsReplaced) {
    TestApp t(table(), options());
    put(kKey, seal(machine_key(), "gsk_old"));
    // Cut to 20 of 35 bytes, as if the write had stopped midway.
    std::ofstream(path(kKey) + ".tmp", std::ios::binary) << seal(machine_key(), "gsk_new").substr(0, 20);
    // Wider permissions than a stored key may have, so the mode check after the set would show if
    // they carried over.
    fs::permissions(path(kKey) + ".tmp", fs::perms(0644));
    EXPECT_EQ(t.call("grok_key_get").text, quoted("gsk_old"));
    EXPECT_EQ(t.call("grok_key_set", R"({"key":"gsk_new"})").text, result(true, kKey.saved));
    EXPECT_FALSE(fs::exists(path(kKey) + ".tmp"));
    EXPECT_EQ(mode(path(kKey)), 0600u);
    EXPECT_EQ(t.call("grok_key_get").text, quoted("gsk_new"));
}

// Commands on one file take turns: without that, one set's read-back can see another's write.
TEST_F(SecureStorage, ConcurrentSetsAllVerify) {
    TestApp t(table(), options());
    std::vector<std::thread> threads;
    // Sized before the threads start; each thread writes only its own element, so the answers need
    // no lock.
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { answers[i] = t.call("grok_key_set", R"({"key":"gsk_)" + std::to_string(i) + "\"}").text; });
    for (auto& th : threads) th.join();
    for (const auto& a : answers) EXPECT_EQ(a, result(true, kKey.saved));
    // Any of the eight keys may be the last one written, so the comparison stops after "machine:"
    // and "gsk_", 8 + 4 = 12 characters.
    EXPECT_EQ(state(kKey).substr(0, 12), "machine:gsk_");
}

TEST_F(SecureStorage, NothingReachesAnyOutput) {
    corvanta::testing::LogCapture log;
    TestApp t(table(), options());
    // In the old format, so that the get of the prompt also goes through the conversion while
    // output is being watched.
    put(kPrompt, seal(kLegacyKey, "secret prompt"));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    (void)t.call("grok_key_set", R"({"key":"gsk_secret"})");
    (void)t.call("grok_key_get");
    (void)t.call("transcription_prompt_get");
    (void)t.call("transcription_prompt_set", R"({"prompt":"secret prompt"})");
    (void)t.call("grok_key_delete");
    (void)t.call("transcription_prompt_delete");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(SecureStorage, UnknownPath) {
    TestAppOptions o = options();
    // With neither HOME nor XDG_DATA_HOME available there is no folder to work in. Gets and
    // deletes must say so instead of answering that nothing is stored.
    o.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    TestApp t(table(), o);
    for (const char* call : {"grok_key_get", "grok_key_delete", "transcription_prompt_get",
                                     "transcription_prompt_delete"})
        EXPECT_EQ(t.call(call).text, "unknown path") << call;
    // The key has the right prefix, so the answer concerns the path and not the key's format.
    EXPECT_EQ(t.call("grok_key_set", R"({"key":"gsk_a"})").text, "unknown path");
    EXPECT_EQ(t.call("transcription_prompt_set", R"({"prompt":"a"})").text, "unknown path");
}

}  // namespace
