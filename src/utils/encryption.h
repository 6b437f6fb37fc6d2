#pragma once
// Texts sealed under a key bound to this computer: AES-256-GCM under SHA-256(label + machine id).
// A payload is the 12-byte nonce, the ciphertext (as long as the text's UTF-8 bytes) and the
// 16-byte tag, nothing around it. The key is derived at every call and never kept.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace corvanta::encryption {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kOverhead = kNonceSize + kTagSize;
inline constexpr std::size_t kKeySize = 32;

// The machine identifier is read from the first of these files that can be read.
inline const std::vector<std::string> kMachineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// 32 key bytes, wiped when dropped (moves wipe their source).
class MachineKey {
public:
    MachineKey() = default;
    MachineKey(const MachineKey&) = delete;
    MachineKey& operator=(const MachineKey&) = delete;
    MachineKey(MachineKey&& other) noexcept;
    MachineKey& operator=(MachineKey&& other) noexcept;
    ~MachineKey();
    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }

private:
    unsigned char bytes_[kKeySize] = {};
};

// The first line holding more than white space, trimmed, from the first readable file.
// "Failed to read machine id: {os error}" when none can be read; "Machine UUID not found".
Result<std::string> read_machine_id(const std::vector<std::string>& id_files);

Result<MachineKey> derive_machine_key(const std::vector<std::string>& id_files);
Result<std::string> encrypt_text(std::string_view text, const std::vector<std::string>& id_files);
Result<std::string> decrypt_text(std::string_view payload, const std::vector<std::string>& id_files);
// decrypt_text after its derivation step, for callers that must tell a derivation failure apart.
Result<std::string> decrypt_with_key(std::string_view payload, const MachineKey& key);
// Files of the earlier fixed-key format; nothing on any failure (also when `legacy_key` is not
// 32 bytes, as when none is configured).
std::optional<std::string> decrypt_legacy_text(std::string_view payload, std::string_view legacy_key);

}  // namespace corvanta::encryption
