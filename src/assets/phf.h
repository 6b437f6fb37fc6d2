#pragma once
// Static perfect hash over a fixed key set: a keyed SipHash-1-3 picks one of a few displacement
// pairs, and the pair places the key in its own slot. Built once by the asset generator.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::assets {

using Displacement = std::pair<std::uint32_t, std::uint32_t>;

struct PhfHashes {
    std::uint32_t g, f1, f2;
};

PhfHashes phf_hashes(std::string_view key, std::uint64_t hash_key);

// Slot of a key among `slots` records; nothing when the map has no displacement pairs.
std::optional<std::uint32_t> phf_slot(std::string_view key, std::uint64_t hash_key,
                                      std::span<const Displacement> displacements,
                                      std::uint32_t slots);

struct PhfLayout {
    std::uint64_t hash_key = 0;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> order;  // order[slot] = index of the key in the input
};

// Keys must be distinct. Deterministic for a given seed.
PhfLayout build_phf(const std::vector<std::string>& keys, std::uint64_t seed = 0x2545F4914F6CDD1DULL);

}  // namespace corvanta::assets
