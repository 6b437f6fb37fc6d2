/*
 * Tests text encryption bound to a machine id, using id files written to a temporary folder. The
 * id comes from the first file that can be read, is trimmed and hashed together with a label into
 * the key, and that key seals and opens the text. Older data is opened by a separate function that
 * takes its key directly. The seal() helper builds inputs encrypt_text() is not used for here,
 * such as data under the legacy key or plaintext that is not UTF-8. Failures are compared by their
 * full message where the function gives one.
 */
#include "utils/encryption.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/sealing.h"
#include "support/temp_dir.h"

namespace {

namespace enc = corvanta::encryption;
using corvanta::testing::seal;
using corvanta::testing::TempDir;

// 32 characters long; the test below shows that with one dropped nothing opens.
const std::string kLegacyKey = "mjrq-lattice-drum-okapi-v9.2-zzw";

class Encryption : public ::testing::Test {
protected:
    TempDir dir;
    std::string id_file(const std::string& name, const std::string& content) {
        auto p = (dir.path / name).string();
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is handed out.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Each call writes a file of its own.
    std::vector<std::string> machine(const std::string& id = "3d1219c7c4c5404aaa1f6d2a48adfda4\n") {
        return {id_file("machine-id-" + std::to_string(files_++), id)};
    }
    // Numbers the id files. DecryptionErrors relies on it: its first id must stay intact when
    // machine() is called again with a blank one.
    int files_ = 0;
    std::string key_bytes(const std::vector<std::string>& files) {
        auto k = enc::derive_machine_key(files);
        EXPECT_TRUE(k) << k.error();
        return std::string(reinterpret_cast<const char*>(k->data()), enc::kKeySize);
    }
};

TEST_F(Encryption, MachineIdIsTheFirstNonBlankLineTrimmed) {
    const std::string missing = (dir.path / "absent").string();
    struct Case {
        std::vector<std::optional<std::string>> files;  // nullopt: the file does not exist
        std::string want;
    };
    // Only a file that cannot be read passes the turn to the next. An empty list gives the same
    // message as files that are all missing.
    const std::vector<Case> cases = {
        {{"abc\n"}, "abc"},
        {{"\n  \n\t  {Ab-9} \xC2\xA0\r\r\n"}, "{Ab-9}"},           // blank lines, padding, NBSP, stray CR
        {{"\xE2\x80\x83id\xE3\x80\x80"}, "id"},                      // em space and ideographic space
        {{"first\nsecond\n"}, "first"},
        {{"  \n\t\r\n"}, "Machine UUID not found"},
        {{""}, "Machine UUID not found"},
        {{std::nullopt, "from-dbus\n"}, "from-dbus"},
        {{"  \n", "from-dbus\n"}, "Machine UUID not found"},        // a readable first file decides
        {{std::nullopt, std::nullopt}, "Failed to read machine id: No such file or directory (os error 2)"},
        {{}, "Failed to read machine id: No such file or directory (os error 2)"},
        {{"\xFF" "id\n"}, "\xEF\xBF\xBD" "id"},                     // read as lossy UTF-8
    };
    int n = 0;
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (const auto& f : c.files) files.push_back(f ? id_file("id" + std::to_string(n++), *f) : missing);
        auto id = enc::read_machine_id(files);
        // The id or the error goes into one string, so a case needs a single expected text.
        EXPECT_EQ(id ? *id : id.error(), c.want) << ::testing::PrintToString(c.files);
    }
    // A folder can be opened but not read, and its error must not be taken for a missing file.
    auto folder = enc::read_machine_id({dir.path.string()});
    EXPECT_EQ(folder.error(), "Failed to read machine id: Is a directory (os error 21)");
}

TEST_F(Encryption, KeyIsSha256OfLabelAndId) {
    // The label and the trimmed id follow each other with no separator. The hash is worked out
    // here directly with OpenSSL, so a change in label, order or trimming shows up.
    const std::string material = "brixel-kv4tqnd8m-r2x9" "Id-1";
    unsigned char want[32];
    SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), want);
    EXPECT_EQ(key_bytes(machine("  Id-1 \n")), std::string(reinterpret_cast<char*>(want), 32));
    EXPECT_EQ(key_bytes(machine("Id-1")), key_bytes(machine("\nId-1\n")));
    // The case of the id counts; it is not folded before hashing.
    EXPECT_NE(key_bytes(machine("id-1")), key_bytes(machine("ID-1")));
}

TEST_F(Encryption, RoundTripsAndSizes) {
    const auto files = machine();
    for (const std::string& text : {std::string(), std::string("gsk_abc"), std::string("\xF0\x9F\x98\x80 caf\xC3\xA9"),
                                   std::string(1000, 'x')}) {
        auto a = enc::encrypt_text(text, files);
        auto b = enc::encrypt_text(text, files);
        ASSERT_TRUE(a && b);
        // Sealing adds 28 bytes whatever the length: empty text gives 28, "gsk_abc" gives 35.
        EXPECT_EQ(a->size(), text.size() + 28);
        EXPECT_NE(*a, *b);  // a fresh nonce each time
        EXPECT_EQ(enc::decrypt_text(*a, files).value(), text);
        EXPECT_EQ(enc::decrypt_text(*b, files).value(), text);
        // Text sealed for this machine does not open with the legacy key.
        EXPECT_FALSE(enc::decrypt_legacy_text(*a, kLegacyKey));
    }
}

TEST_F(Encryption, EveryChangedByteIsRefused) {
    const auto files = machine();
    const std::string sealed = enc::encrypt_text("gsk_k", files).value();
    const std::string legacy = seal(kLegacyKey, "gsk_k");
    // Five characters seal to 33 bytes, and a change at any of these positions must be noticed.
    // The same index serves both strings, which relies on seal() adding as many bytes as
    // encrypt_text().
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string a = sealed, b = legacy;
        // One copy has its lowest bit flipped and the other its highest.
        a[i] ^= 0x01;
        b[i] ^= 0x80;
        EXPECT_EQ(enc::decrypt_text(a, files).error(), "Decryption failed: cipher operation failed") << i;
        EXPECT_FALSE(enc::decrypt_legacy_text(b, kLegacyKey)) << i;
    }
}

TEST_F(Encryption, LegacyFilesOpenOnlyWithTheLegacyKey) {
    const auto files = machine();
    EXPECT_EQ(enc::decrypt_legacy_text(seal(kLegacyKey, "old"), kLegacyKey), "old");
    EXPECT_EQ(enc::decrypt_legacy_text(seal(kLegacyKey, ""), kLegacyKey), "");
    EXPECT_EQ(enc::decrypt_text(seal(kLegacyKey, "old"), files).error(), "Decryption failed: cipher operation failed");
    // No key configured, or one of the wrong length: nothing opens.
    EXPECT_FALSE(enc::decrypt_legacy_text(seal(kLegacyKey, "old"), ""));
    EXPECT_FALSE(enc::decrypt_legacy_text(seal(kLegacyKey, "old"), kLegacyKey.substr(1)));
    // The key is right here, but the decrypted byte is not valid UTF-8, so the result is refused.
    EXPECT_FALSE(enc::decrypt_legacy_text(seal(kLegacyKey, "\xFF"), kLegacyKey));
}

TEST_F(Encryption, DecryptionErrors) {
    const auto files = machine();
    const std::string key = key_bytes(files);
    const std::string missing = (dir.path / "absent").string();
    struct Case {
        std::string payload;
        std::vector<std::string> files;
        std::string want;
    };
    // 27 bytes are one short of the 28 that empty text takes. The same short payload with a
    // missing or blank id file reports the id's error, so the key is derived before the length is
    // checked. In the UTF-8 cases, E2 82 begins a three-byte character: followed by 41 it is an
    // invalid sequence of 2 bytes, and at the end of the text it is incomplete, from index 2 after
    // "ok".
    const std::vector<Case> cases = {
        {std::string(27, '\0'), files, "Ciphertext too short"},
        {std::string(27, '\0'), {missing}, "Failed to read machine id: No such file or directory (os error 2)"},
        {std::string(27, '\0'), machine(" \n"), "Machine UUID not found"},
        {seal(key, "\xFF"), files, "Invalid UTF-8 in decrypted data: invalid utf-8 sequence of 1 bytes from index 0"},
        {seal(key, "\xE2\x82\x41"), files, "Invalid UTF-8 in decrypted data: invalid utf-8 sequence of 2 bytes from index 0"},
        {seal(key, "ok\xE2\x82"), files, "Invalid UTF-8 in decrypted data: incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(enc::decrypt_text(c.payload, c.files).error(), c.want) << c.want;
    EXPECT_FALSE(enc::decrypt_legacy_text(std::string(27, '\0'), kLegacyKey));
    // Encryption needs the id as well and passes its error on.
    EXPECT_EQ(enc::encrypt_text("x", {missing}).error(),
              "Failed to read machine id: No such file or directory (os error 2)");
}

}  // namespace
