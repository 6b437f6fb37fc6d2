/*
 * Searches for a hash key and a table of displacement pairs that send n distinct strings to n
 * different slots, and finds a string's slot again from those two alone. build_phf draws hash keys
 * until try_layout can place every bucket of keys. phf_slot repeats the same hashing, bucket
 * choice and slot arithmetic, so these must stay identical on both sides, or existing layouts stop
 * matching their keys.
 */
#include "assets/phf.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "assets/siphash.h"

namespace corvanta::assets {
namespace {
constexpr std::size_t kKeysPerDisplacement = 5;

// The sum wraps at 32 bits before the modulo, and building and lookup both depend on that same
// wrap.
std::uint32_t slot_of(const PhfHashes& h, const Displacement& d, std::uint32_t slots) {
    return (d.second + h.f1 * d.first + h.f2) % slots;
}

std::uint64_t next_random(std::uint64_t& state) {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

std::optional<PhfLayout> try_layout(const std::vector<std::string>& keys, std::uint64_t hash_key) {
    const auto n = static_cast<std::uint32_t>(keys.size());
    // Rounded up, so 12 keys give (12 + 4) / 5 = 3 buckets.
    const std::size_t buckets = (keys.size() + kKeysPerDisplacement - 1) / kKeysPerDisplacement;
    std::vector<PhfHashes> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(phf_hashes(k, hash_key));

    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < keys.size(); ++i) members[hashes[i].g % buckets].push_back(i);
    std::vector<std::size_t> by_size(buckets);
    std::iota(by_size.begin(), by_size.end(), 0);
    // The fullest buckets go first, while the table is emptiest; the stable sort keeps ties in
    // index order, so the layout is repeatable.
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    PhfLayout layout{hash_key, std::vector<Displacement>(buckets, {0, 0}),
                     std::vector<std::size_t>(n, SIZE_MAX)};
    std::vector<std::uint32_t> trial(n, 0);  // generation mark per slot for the current attempt
    std::uint32_t generation = 0;
    std::vector<std::uint32_t> placed;
    for (std::size_t b : by_size) {
        bool done = members[b].empty();
        for (std::uint32_t d1 = 0; d1 < n && !done; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !done; ++d2) {
                // A new number voids the marks of the previous attempt without clearing trial.
                ++generation;
                placed.clear();
                bool clash = false;
                for (std::size_t i : members[b]) {
                    std::uint32_t s = slot_of(hashes[i], {d1, d2}, n);
                    // Taken by an earlier bucket, or by another key of this one in the same
                    // attempt.
                    if (layout.order[s] != SIZE_MAX || trial[s] == generation) { clash = true; break; }
                    trial[s] = generation;
                    placed.push_back(s);
                }
                if (clash) continue;
                layout.displacements[b] = {d1, d2};
                for (std::size_t j = 0; j < placed.size(); ++j) layout.order[placed[j]] = members[b][j];
                done = true;
            }
        }
        if (!done) return std::nullopt;
    }
    return layout;
}
}  // namespace

PhfHashes phf_hashes(std::string_view key, std::uint64_t hash_key) {
    const Hash128 h = siphash13_128(0, hash_key, key);
    return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
            static_cast<std::uint32_t>(h.high)};
}

// A string outside the key set gets a slot too, so the caller has to compare it with the key
// stored there.
std::optional<std::uint32_t> phf_slot(std::string_view key, std::uint64_t hash_key,
                                      std::span<const Displacement> displacements, std::uint32_t slots) {
    if (displacements.empty() || slots == 0) return std::nullopt;
    const PhfHashes h = phf_hashes(key, hash_key);
    return slot_of(h, displacements[h.g % displacements.size()], slots);
}

PhfLayout build_phf(const std::vector<std::string>& keys, std::uint64_t seed) {
    if (keys.empty()) return {};
    // Xorshift never leaves a zero state, so a zero seed is replaced.
    std::uint64_t state = seed ? seed : 1;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (auto layout = try_layout(keys, next_random(state))) return *layout;
    }
    // Equal keys end here: they share a bucket and a slot under every hash key.
    throw std::runtime_error("no perfect hash found for the key set");
}

}  // namespace corvanta::assets
