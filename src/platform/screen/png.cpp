#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen/screen.h"

namespace corvanta::screen {

namespace {
// The file is uploaded as base64, so size counts as much as time. Levels 1 to 3 miss the long
// runs of flat screen areas (a window on a plain desktop comes out 2.5 times larger); from 4 on
// they are found, and higher levels add time, not savings. The Up filter is the cheapest one
// that keeps gradients and photos small; trying every filter per row triples the time for ~1%.
constexpr int kLevel = 4;
constexpr int kStrategy = Z_DEFAULT_STRATEGY;
constexpr int kFilter = SPNG_FILTER_CHOICE_UP;
// Decoded pictures up to 16384 x 8192 pixels.
constexpr uint64_t kMaxPixels = uint64_t(16384) * 8192;
// Ancillary chunks (text, colour profiles) are kept whole, some of them inflated: a file of a
// few bytes could claim a chunk of gigabytes. None that a picture needs comes near these.
constexpr size_t kMaxChunk = size_t(4) << 20;
constexpr size_t kMaxChunkCache = size_t(16) << 20;

using Decoder = std::unique_ptr<spng_ctx, void (*)(spng_ctx*)>;

// A decoder over `file` with its header read.
fw::Result<Decoder> open_decoder(std::string_view file, spng_ihdr& ihdr) {
    Decoder ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return fw::Error("out of memory");
    int rc = spng_set_chunk_limits(ctx.get(), kMaxChunk, kMaxChunkCache);
    if (!rc) rc = spng_set_png_buffer(ctx.get(), file.data(), file.size());
    if (!rc) rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc) return fw::Error(spng_strerror(rc));
    return ctx;
}
}  // namespace

fw::Result<std::vector<uint8_t>> encode_png(const Image& image) {
    if (image.rgba.size() != size_t(image.width) * image.height * 4)
        return fw::Error("image data does not match its size");
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx) return fw::Error("out of memory");
    auto fail = [](int code) { return fw::Error(spng_strerror(code)); };
    int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (!rc) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kLevel);
    if (!rc) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, kStrategy);
    if (!rc) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, kFilter);
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (!rc) rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (!rc)
        rc = spng_encode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (rc) return fail(rc);
    size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
    if (!buf) return fail(err ? err : SPNG_EINTERNAL);
    std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    std::free(buf);
    return out;
}

std::optional<PngSize> png_size(std::string_view file) {
    spng_ihdr ihdr{};
    if (!open_decoder(file, ihdr)) return std::nullopt;
    return PngSize{ihdr.width, ihdr.height};
}

fw::Result<Image> decode_png(std::string_view file) { return decode_png(file, kMaxPixels); }

fw::Result<Image> decode_png(std::string_view file, uint64_t max_pixels) {
    spng_ihdr ihdr{};
    auto ctx = open_decoder(file, ihdr);
    if (!ctx) return std::move(ctx).take_error();
    auto fail = [](int code) { return fw::Error(spng_strerror(code)); };
    // The header alone says the size: a file that claims a giant picture is refused before it
    // is given the memory.
    if (uint64_t(ihdr.width) * ihdr.height > max_pixels)
        return fw::Error("the picture is larger than " + std::to_string(max_pixels * 4 >> 20) + " MiB");
    size_t size = 0;
    int rc = spng_decoded_image_size(ctx->get(), SPNG_FMT_RGBA8, &size);
    if (rc) return fail(rc);
    Image out;
    out.width = ihdr.width;
    out.height = ihdr.height;
    out.rgba.resize(size);
    // Transparency chunks become alpha, as every other reader of the clipboard makes them.
    rc = spng_decode_image(ctx->get(), out.rgba.data(), out.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (rc) return fail(rc);
    return out;
}

}  // namespace corvanta::screen
