/*
 * Seals and opens texts with AES-256-GCM under a key hashed from a fixed label and the machine
 * identifier. Encryption and decryption both start in derive_machine_key, which takes the
 * identifier from read_machine_id. The two decrypting paths, current and legacy, check the
 * payload's size and then share open_payload, differing in the key they bring and in how they
 * report failure. Plaintext, hash input and derived key sit in holders that wipe themselves, so
 * early returns need no cleanup of their own.
 */
#include "utils/encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "utils/file_io.h"
#include "utils/os_error.h"
#include "utils/utf8.h"

namespace corvanta::encryption {
namespace {

// Belongs to the file format: a file sealed under one label opens under no other.
constexpr std::string_view kLabel = "brixel-kv4tqnd8m-r2x9";
constexpr const char* kCipherFailure = "cipher operation failed";

// Lets each early return release the context, and with it the key schedule OpenSSL keeps inside.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A byte buffer that is wiped before its memory goes back.
struct Wiped {
    std::string bytes;
    ~Wiped() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

Error fail(const char* prefix) { return Error(std::string(prefix) + kCipherFailure); }

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at `i` of well-formed UTF-8 and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, and nothing here checks bounds, hence the need for
    // well-formed input. For E3 80 80 the length is 3, the mask 0x7F >> 3 keeps 3 from the lead
    // byte, and two shifts by six give U+3000.
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && is_white_space(decode_at(s, 0, len))) s.remove_prefix(len);
    while (!s.empty()) {
        // Continuation bytes look like 10xxxxxx, so stepping back over them finds where the last
        // code point starts.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_at(s, start, len))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Opens nonce | ciphertext | tag under `key`; nothing is released unless the tag verifies.
bool open_payload(std::string_view payload, const unsigned char* key, Wiped& plain, const char*& failure) {
    failure = "Failed to create decryption key: ";
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nullptr) != 1) return false;
    failure = "Decryption failed: ";
    // A 33-byte payload splits into 12 bytes of nonce, 5 of ciphertext and 16 of tag.
    const std::string_view nonce = payload.substr(0, kNonceSize);
    const std::string_view body = payload.substr(kNonceSize, payload.size() - kOverhead);
    std::string tag(payload.substr(payload.size() - kTagSize));
    // OpenSSL takes lengths as int, so a longer body cannot be passed in one call.
    if (body.size() > INT_MAX) return false;
    // The cipher and key are already set; this second call adds only the nonce, whose 12 bytes are
    // GCM's default length.
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, u8(nonce)) != 1) return false;
    plain.bytes.assign(body.size() + 1, '\0');  // never a zero-length output buffer
    int len = 0, tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.bytes.data());
    // The update writes plaintext before anything is authenticated, and only the final call
    // compares the tag. A failure therefore has to wipe what was already written.
    if (EVP_DecryptUpdate(ctx.get(), out, &len, u8(body), static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) != 1) {
        OPENSSL_cleanse(plain.bytes.data(), plain.bytes.size());
        plain.bytes.clear();
        return false;
    }
    // Drops the spare byte, so an empty text comes out as an empty string.
    plain.bytes.resize(static_cast<std::size_t>(len + tail));
    return true;
}

}  // namespace

MachineKey::MachineKey(MachineKey&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, kKeySize);
    OPENSSL_cleanse(other.bytes_, kKeySize);
}

MachineKey& MachineKey::operator=(MachineKey&& other) noexcept {
    // Without this test, a self-move would wipe the only copy of the key.
    if (this != &other) {
        std::memcpy(bytes_, other.bytes_, kKeySize);
        OPENSSL_cleanse(other.bytes_, kKeySize);
    }
    return *this;
}

MachineKey::~MachineKey() { OPENSSL_cleanse(bytes_, kKeySize); }

// Only an unreadable file passes the search on to the next one. A file that reads but holds
// nothing except white space ends it with an error.
Result<std::string> read_machine_id(const std::vector<std::string>& id_files) {
    std::optional<std::string> first_error;
    for (const auto& path : id_files) {
        auto raw = read_whole_file(path);
        if (!raw) {
            // The first file's error is the one reported; an empty list falls back to ENOENT's
            // text.
            if (!first_error) first_error = raw.error();
            continue;
        }
        const std::string text = lossy_utf8(*raw);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            // Cutting at newlines keeps each line well-formed, since 0x0A never occurs inside a
            // multi-byte sequence, and trimming depends on that.
            const std::string_view line = trim_white_space(std::string_view(text).substr(start, end - start));
            if (!line.empty()) return std::string(line);
            start = end + 1;
        }
        return Error("Machine UUID not found");
    }
    return Error("Failed to read machine id: " + first_error.value_or(os_error(ENOENT)));
}

// The label, its place before the identifier and the trimming all shape the key: a change to one
// of them makes existing payloads unreadable. The SHA-256 digest is 32 bytes and fills the key
// exactly.
Result<MachineKey> derive_machine_key(const std::vector<std::string>& id_files) {
    auto id = read_machine_id(id_files);
    if (!id) return std::move(id).take_error();
    Wiped material;
    // Room for both parts up front avoids a reallocation, whose freed block the wipe would not
    // reach.
    material.bytes.reserve(kLabel.size() + id->size());
    material.bytes.append(kLabel);
    material.bytes.append(*id);
    MachineKey key;
    if (SHA256(u8(material.bytes), material.bytes.size(), key.data()) == nullptr)
        return Error("Failed to derive the machine key");
    return key;
}

Result<std::string> encrypt_text(std::string_view text, const std::vector<std::string>& id_files) {
    auto key = derive_machine_key(id_files);
    if (!key) return std::move(key).take_error();
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nullptr) != 1)
        return fail("Failed to create encryption key: ");
    std::string out(kNonceSize + text.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // A fresh nonce for each call, because GCM breaks down when one repeats under the same key. It
    // also makes two seals of one text differ.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail("Failed to generate nonce: ");
    int len = 0, tail = 0;
    // One spare byte: the cipher never gets a zero-length buffer for an empty text.
    Wiped sealed;
    sealed.bytes.assign(text.size() + 1, '\0');
    auto* body = reinterpret_cast<unsigned char*>(sealed.bytes.data());
    // The order matters: the nonce must be filled before it is set, and the tag exists only after
    // the final call. The tag goes straight to its place behind the ciphertext.
    if (text.size() > INT_MAX || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, u8(text), static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + text.size()) != 1)
        return fail("Encryption failed: ");
    // Copies the text's length only, leaving the spare byte behind.
    std::memcpy(out.data() + kNonceSize, sealed.bytes.data(), text.size());
    return out;
}

Result<std::string> decrypt_with_key(std::string_view payload, const MachineKey& key) {
    if (payload.size() < kOverhead) return Error("Ciphertext too short");
    Wiped plain;
    const char* failure = nullptr;
    if (!open_payload(payload, key.data(), plain, failure)) return fail(failure);
    if (plain.bytes.empty()) return std::string();
    // Runs after the tag has verified, so it concerns what was sealed rather than damage to the
    // payload.
    if (auto bad = utf8_error(plain.bytes)) return Error("Invalid UTF-8 in decrypted data: " + *bad);
    return std::string(plain.bytes);
}

// A missing machine identifier is reported even when the payload is too short to open.
Result<std::string> decrypt_text(std::string_view payload, const std::vector<std::string>& id_files) {
    auto key = derive_machine_key(id_files);  // before any look at the input
    if (!key) return std::move(key).take_error();
    return decrypt_with_key(payload, *key);
}

std::optional<std::string> decrypt_legacy_text(std::string_view payload, std::string_view legacy_key) {
    // OpenSSL reads 32 bytes from the key pointer without being told a length, so another size
    // must stop here.
    if (payload.size() < kOverhead || legacy_key.size() != kKeySize) return std::nullopt;
    Wiped plain;
    const char* failure = nullptr;
    if (!open_payload(payload, u8(legacy_key), plain, failure)) return std::nullopt;
    if (!is_valid_utf8(plain.bytes)) return std::nullopt;
    return std::string(plain.bytes);
}

}  // namespace corvanta::encryption
