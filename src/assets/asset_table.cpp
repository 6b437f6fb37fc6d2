/*
 * Turns packed records into bytes: a key is looked up in a perfect hash map, and the brotli stream
 * found there is decoded whole into a new string or, in the step decoder, up to chosen output
 * offsets. Both ways treat output that differs from the recorded length as damage. The step
 * decoder owns neither the packed stream nor the buffer it writes, so both must outlive it.
 */
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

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

StepDecoder::StepDecoder(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out)
    : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), in_(stream), out_(out) {
    failed_ = state_ == nullptr;
}

StepDecoder::~StepDecoder() {
    if (state_) BrotliDecoderDestroyInstance(state_);
}

bool StepDecoder::decode_to(std::size_t until) {
    // Clamping lets a caller overshoot: with 300000 bytes of output and 262144 decoded, asking for
    // 327680 decodes the last 37856.
    until = std::min(until, out_.size());
    while (!failed_ && decoded_ < until) {
        std::size_t avail_in = in_.size() - read_, avail_out = until - decoded_;
        const std::uint8_t* next_in = in_.data() + read_;
        std::uint8_t* next_out = out_.data() + decoded_;
        // Brotli gets room only up to `until`, so NEEDS_MORE_OUTPUT is the normal stop before the
        // end. The counts it leaves give the next read and write positions.
        const auto result = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        read_ = in_.size() - avail_in;
        decoded_ = until - avail_out;
        // Ending before the decoded length, or still wanting to write at it, is a damaged stream.
        if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ||
            (result == BROTLI_DECODER_RESULT_SUCCESS && decoded_ != out_.size()) ||
            (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && decoded_ == out_.size()))
            failed_ = true;
    }
    return !failed_;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
    const AssetRecord* r = paths_.find(key);
    if (!r) return std::nullopt;
    return decode_brotli(r->data, r->size);
}

std::vector<CspHashEntry> AssetTable::page_hashes(std::string_view key) const {
    // A key without a page record still gets the global hashes.
    std::vector<CspHashEntry> out(global_hashes_.begin(), global_hashes_.end());
    if (const PageHashRecord* page = page_hashes_.find(key))
        out.insert(out.end(), page->hashes.begin(), page->hashes.end());
    return out;
}

}  // namespace corvanta::assets
