#pragma once
// The embedded web front end: every file one brotli stream in the read-only program image,
// found by exact key through a static perfect hash and decoded anew on every hit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/phf.h"

struct BrotliDecoderStateStruct;

namespace corvanta::assets {

struct AssetRecord {
    std::string_view key;             // absolute path, "/" separated, case-sensitive
    std::span<const std::uint8_t> data;  // one brotli stream
    std::size_t size = 0;             // decoded length
};

struct CspHashEntry {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string_view source;  // e.g. 'sha256-...'
};

struct PageHashRecord {
    std::string_view key;
    std::span<const CspHashEntry> hashes;
};

// Records sit in slot order: records[slot] is the one whose key hashes to that slot.
template <typename Record>
struct PerfectMap {
    std::uint64_t hash_key = 0;
    std::span<const Displacement> displacements;
    std::span<const Record> records;

    const Record* find(std::string_view key) const {
        auto slot = phf_slot(key, hash_key, displacements, static_cast<std::uint32_t>(records.size()));
        if (!slot) return nullptr;
        const Record& r = records[*slot];
        return r.key == key ? &r : nullptr;
    }
};

class AssetTable {
public:
    AssetTable() = default;
    AssetTable(PerfectMap<AssetRecord> paths, std::span<const CspHashEntry> global_hashes,
               PerfectMap<PageHashRecord> page_hashes)
        : paths_(paths), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

    // The decoded file, or nothing when no record has exactly this key or its stream is damaged.
    std::optional<std::string> lookup(std::string_view key) const;

    std::span<const AssetRecord> records() const { return paths_.records; }
    // The packed record with exactly this key, for a reader that decodes it step by step.
    const AssetRecord* record(std::string_view key) const { return paths_.find(key); }

    // Global entries first, then those of the page.
    std::vector<CspHashEntry> page_hashes(std::string_view key) const;

private:
    PerfectMap<AssetRecord> paths_;
    std::span<const CspHashEntry> global_hashes_;
    PerfectMap<PageHashRecord> page_hashes_;
};

// Decodes one brotli stream whose decoded length is known; nothing on any mismatch.
std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stream, std::size_t size);

// Decodes one brotli stream into `out`, its decoded length, a step at a time, so that the start
// can be read while the rest is decoded. Holds the decoder's state: one owner, not shared.
class StepDecoder {
public:
    StepDecoder(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out);
    ~StepDecoder();
    StepDecoder(const StepDecoder&) = delete;
    StepDecoder& operator=(const StepDecoder&) = delete;

    // Decodes on until `until` bytes are out; false when the stream is damaged, ends early or
    // runs past the decoded length (then it stays false).
    bool decode_to(std::size_t until);
    std::size_t decoded() const { return decoded_; }

private:
    ::BrotliDecoderStateStruct* state_;
    std::span<const std::uint8_t> in_;
    std::span<std::uint8_t> out_;
    std::size_t read_ = 0;
    std::size_t decoded_ = 0;
    bool failed_ = false;
};

}  // namespace corvanta::assets
