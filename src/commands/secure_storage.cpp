// The provider API key and the transcription prompt, each sealed in one file of the application
// data folder. Nothing here prints or logs: neither value may reach any output.
#include "commands/secure_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "utils/encryption.h"
#include "utils/file_io.h"
#include "utils/os_error.h"

namespace corvanta::commands {
namespace {

constexpr const char* kUnknownPath = "unknown path";
constexpr const char* kCreateFolderError = "Failed to create app data directory: ";
// Counted in Unicode scalar values by first_chars, not in bytes.
constexpr std::size_t kPromptLimit = 250;
constexpr mode_t kFileMode = 0600;
// The owner's execute bit is needed to reach files inside the folder; group and others get no
// access.
constexpr mode_t kFolderMode = 0700;

// One stored value: its file and the texts of its commands.
struct Item {
    const char* file;
    const char* read_error;
    const char* write_error;
    const char* read_back_error;
    const char* delete_error;
    const char* none_stored;
    const char* deleted;
    const char* still_there;
    const char* saved;
    const char* mismatch;  // the read-back differed
    bool prefixed;  // an API key: every stored text must begin with the provider's prefix
};

// Filled by position, so the texts must stay in the order of Item's fields; most are plain
// strings, and the compiler would not notice two swapped.
constexpr Item kKey{"grok-key.enc",
                    "Failed to read key file: ",
                    "Failed to write encrypted key: ",
                    "Key file was not created: ",
                    "Failed to delete key file: ",
                    "No API key was stored",
                    "API key deleted successfully",
                    "Key file still exists after deletion attempt",
                    "API key saved and verified successfully",
                    "Storage verification failed - saved key does not match original",
                    true};
constexpr Item kPrompt{"transcription-prompt.enc",
                       "Failed to read prompt file: ",
                       "Failed to write encrypted prompt: ",
                       "Prompt file was not created: ",
                       "Failed to delete prompt file: ",
                       "No transcription prompt was stored",
                       "Transcription prompt deleted successfully",
                       "Prompt file still exists after deletion attempt",
                       "Transcription prompt saved successfully",
                       "Verification failed - stored prompt does not match input",
                       false};

constexpr const char* kEmptyKey = "Invalid API key provided";
constexpr const char* kBadPrefix = "Invalid Grok API key format. Key should start with ";

// Commands on one file take turns, so a set's read-back sees its own write.
std::mutex& lock_of(const Item& item) {
    // Separate locks let key and prompt commands run side by side. The prefixed flag picks the
    // lock, so another item would share one of these two. They order threads of this process only.
    static std::mutex key, prompt;
    return item.prefixed ? key : prompt;
}

// What the commands need of the app, read once per call.
struct Store {
    std::filesystem::path folder;
    std::string prefix;
    std::string legacy_key;
    std::vector<std::string> id_files;

    std::string path(const Item& item) const { return (folder / item.file).string(); }
    // A text shorter than the prefix is refused: with prefix "ab-", "ab-1" passes and "ab" does
    // not. The prompt passes whatever it holds.
    bool accepts(const Item& item, const std::string& text) const {
        return !item.prefixed || text.compare(0, prefix.size(), prefix) == 0;
    }
};

// Splits a colon-separated list, with the built-in files standing in for an empty one. Empty names
// are kept: "a::b" gives "a", "" and "b".
std::vector<std::string> split_files(const std::string& list) {
    if (list.empty()) return encryption::kMachineIdFiles;
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto colon = list.find(':', start);
        out.push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

fw::Result<Store> open_store(const fw::App& app) {
    // Without a resolved data folder the command stops here, before any lock is taken or file
    // touched.
    if (!app.paths_error().empty()) return fw::Error(kUnknownPath);
    return Store{app.paths().app_data, app.setting(kProviderKeyPrefixSetting), app.setting(kLegacyKeySetting),
                 split_files(app.setting(kMachineIdFilesSetting))};
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The folder and its missing parents; the folder itself private when made here.
fw::Result<void> make_folder(const std::filesystem::path& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fw::Ok();
    std::error_code ec;
    // Parents get the default mode; only the last folder is made by mkdir below, which can set a
    // private one.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return fw::Error(kCreateFolderError + os_error(ec.value()));
    if (::mkdir(folder.c_str(), kFolderMode) != 0) {
        int e = errno;
        // The key and prompt commands hold different locks, so both may find the folder missing
        // and try to create it. Losing that race gives EEXIST, which is fine as long as a
        // directory is there.
        if (e != EEXIST || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fw::Error(kCreateFolderError + os_error(e));
    }
    return fw::Ok();
}

// Seals `text`, replaces the file, reads it back and opens it. True when it opened to `text`.
fw::Result<bool> store_and_verify(const Store& s, const Item& item, const std::string& text) {
    // A false result means only that the text read back differs; failures to seal, write, read or
    // open are returned as errors.
    if (auto r = make_folder(s.folder); !r) return std::move(r).take_error();
    auto sealed = encryption::encrypt_text(text, s.id_files);
    if (!sealed) return std::move(sealed).take_error();
    const std::string path = s.path(item);
    // Atomic replacement means a reader finds either the old file or the new one, not a
    // half-written mix.
    if (auto w = replace_file_atomically(path, *sealed, kFileMode); !w) return fw::Error(item.write_error + w.error());
    auto back = read_whole_file(path);
    if (!back) return fw::Error(item.read_back_error + back.error());
    auto opened = encryption::decrypt_text(*back, s.id_files);
    if (!opened) return std::move(opened).take_error();
    // On a mismatch the file is removed, so a later get finds nothing instead of a wrong text. The
    // earlier value is gone by then, as the write replaced it.
    if (*opened == text) return true;
    ::unlink(path.c_str());
    return false;
}

fw::Result<std::optional<std::string>> get_item(const fw::App& app, const Item& item) {
    // There are three outcomes: an error, an empty optional when nothing usable is stored, or the
    // text. Reading can also change the disk, since it removes unusable files and reseals legacy
    // ones.
    auto s = open_store(app);
    if (!s) return std::move(s).take_error();
    std::lock_guard<std::mutex> l(lock_of(item));
    const std::string path = s->path(item);
    if (!exists(path)) return std::optional<std::string>();
    auto bytes = read_whole_file(path);
    if (!bytes) return fw::Error(item.read_error + bytes.error());
    // Derived apart from the decryption so that a failure to derive the key returns here.
    // Otherwise it would look like an unreadable file and lead to the branch that deletes it.
    auto key = encryption::derive_machine_key(s->id_files);
    if (!key) return std::move(key).take_error();
    auto opened = encryption::decrypt_with_key(*bytes, *key);
    if (opened) {
        // A stored key that lacks the current prefix is deleted and reported as absent, so
        // changing the prefix setting drops a key saved under the old one.
        if (s->accepts(item, *opened)) return std::optional<std::string>(std::move(*opened));
        ::unlink(path.c_str());
        return std::optional<std::string>();
    }
    // Bytes the machine key cannot open get a second try with the legacy key from the settings.
    auto legacy = encryption::decrypt_legacy_text(*bytes, s->legacy_key);
    if (!legacy || !s->accepts(item, *legacy)) {
        ::unlink(path.c_str());
        return std::optional<std::string>();
    }
    // Seals the text under the machine key, so the next get opens it on the first try and skips
    // the legacy path.
    auto resealed = encryption::encrypt_text(*legacy, s->id_files);
    if (!resealed) return std::move(resealed).take_error();
    (void)replace_file_atomically(path, *resealed, kFileMode);  // the old file still opens next time
    return std::optional<std::string>(std::move(*legacy));
}

fw::Result<StorageResult> set_item(const fw::App& app, const Item& item, const std::string& text) {
    auto s = open_store(app);
    if (!s) return std::move(s).take_error();
    // Held from the write through the read-back; without it another set could land in between and
    // cause a false mismatch.
    std::lock_guard<std::mutex> l(lock_of(item));
    auto same = store_and_verify(*s, item, text);
    if (!same) return std::move(same).take_error();
    return *same ? StorageResult{true, item.saved} : StorageResult{false, item.mismatch};
}

fw::Result<StorageResult> delete_item(const fw::App& app, const Item& item) {
    auto s = open_store(app);
    if (!s) return std::move(s).take_error();
    std::lock_guard<std::mutex> l(lock_of(item));
    const std::string path = s->path(item);
    // Nothing to delete counts as success, so the command can be repeated.
    if (!exists(path)) return StorageResult{true, item.none_stored};
    if (::unlink(path.c_str()) != 0) return fw::Error(item.delete_error + os_error(errno));
    // The lock does not bind other processes, so the file is looked for again before the deletion
    // is reported.
    if (exists(path)) return StorageResult{false, item.still_there};
    return StorageResult{true, item.deleted};
}

// The first `limit` Unicode scalar values of well-formed UTF-8.
std::string first_chars(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut falls where the first surplus character starts, so none is split: with limit 2,
        // "aéb" (bytes 61 C3 A9 62) is cut at index 3 and gives "aé".
        if (count++ == limit) return text.substr(0, i);
    }
    return text;
}

fw::Result<StorageResult> grok_key_set(fw::App& app, std::string key) {
    // Both checks answer with a false result, not an error, and leave a key already stored
    // untouched.
    if (key.empty()) return StorageResult{false, kEmptyKey};
    const std::string prefix = app.setting(kProviderKeyPrefixSetting);
    // The inner parentheses build a std::string first, because two C string pointers cannot be
    // added.
    if (key.compare(0, prefix.size(), prefix) != 0) return StorageResult{false, kBadPrefix + ("\"" + prefix + "\"")};
    return set_item(app, kKey, key);
}

fw::Result<std::optional<std::string>> grok_key_get(fw::App& app) { return get_item(app, kKey); }
fw::Result<StorageResult> grok_key_delete(fw::App& app) { return delete_item(app, kKey); }

fw::Result<StorageResult> transcription_prompt_set(fw::App& app, std::string prompt) {
    // The prompt is shortened before sealing, so the read-back is compared with the shortened text
    // and a long prompt still reports success. An empty prompt is stored, not refused.
    return set_item(app, kPrompt, first_chars(prompt, kPromptLimit));
}

fw::Result<std::optional<std::string>> transcription_prompt_get(fw::App& app) { return get_item(app, kPrompt); }
fw::Result<StorageResult> transcription_prompt_delete(fw::App& app) { return delete_item(app, kPrompt); }

}  // namespace

void declare_secure_storage(fw::CommandTable& t) {
    // Only the set commands take a value from the caller; get and delete need just the app handle,
    // since the item is fixed by the function.
    t.add("grok_key_set", grok_key_set, fw::app_handle, fw::arg<std::string>("key"));
    t.add("grok_key_get", grok_key_get, fw::app_handle);
    t.add("grok_key_delete", grok_key_delete, fw::app_handle);
    t.add("transcription_prompt_set", transcription_prompt_set, fw::app_handle, fw::arg<std::string>("prompt"));
    t.add("transcription_prompt_get", transcription_prompt_get, fw::app_handle);
    t.add("transcription_prompt_delete", transcription_prompt_delete, fw::app_handle);
}

}  // namespace corvanta::commands
