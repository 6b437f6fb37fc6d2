#include "assets/asset_table.h"

#include <brotli/decode.h>

namespace corvanta::assets {

std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stream, std::size_t size) {
    std::string out(size, '\0');
    std::size_t decoded = size;
    // A buffer of exactly the recorded size makes an over-long stream fail instead of growing.
    const auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    return out;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
    const AssetRecord* r = paths_.find(key);
    if (!r) return std::nullopt;
    return decode_brotli(r->data, r->size);
}

std::vector<CspHashEntry> AssetTable::page_hashes(std::string_view key) const {
    std::vector<CspHashEntry> out(global_hashes_.begin(), global_hashes_.end());
    if (const PageHashRecord* page = page_hashes_.find(key))
        out.insert(out.end(), page->hashes.begin(), page->hashes.end());
    return out;
}

}  // namespace corvanta::assets
