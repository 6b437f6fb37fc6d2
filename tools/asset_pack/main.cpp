// Packs the built front end into the asset table: one brotli stream per file in a blob that the
// assembler includes verbatim, plus the perfect-hash key table as C++.
// Usage: asset_pack <dist folder> <output folder> [release|quick]
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/phf.h"

namespace fs = std::filesystem;
using corvanta::assets::build_phf;

namespace {

constexpr int kWindowBits = 22;
// Quality 11 costs about 17x the time of 9 for some 15% less; only small files get it. The quick
// level packs some 6% larger in about a quarter of the time, for builds that are not shipped.
constexpr std::size_t kLargeFile = 512 * 1024;
constexpr int kSmallQuality = 11;
constexpr int kLargeQuality = 9;
constexpr int kQuickQuality = 5;
bool quick = false;

struct Packed {
    std::string key;
    fs::path file;
    std::string raw;
    std::string stream;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_if_changed(const fs::path& p, const std::string& content) {
    if (fs::exists(p) && read_file(p) == content) return;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

void compress(Packed& item) {
    const int quality = quick ? kQuickQuality : item.raw.size() > kLargeFile ? kLargeQuality : kSmallQuality;
    std::size_t size = BrotliEncoderMaxCompressedSize(item.raw.size());
    if (size == 0) size = item.raw.size() + 1024;
    item.stream.resize(size);
    if (!BrotliEncoderCompress(quality, kWindowBits, BROTLI_MODE_GENERIC, item.raw.size(),
                               reinterpret_cast<const std::uint8_t*>(item.raw.data()), &size,
                               reinterpret_cast<std::uint8_t*>(item.stream.data())))
        throw std::runtime_error("brotli failed on " + item.file.string());
    item.stream.resize(size);
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c >= 0x20 && c < 0x7f && c != '?') out += static_cast<char>(c);
        else { char buf[8]; std::snprintf(buf, sizeof buf, "\\%03o", c); out += buf; }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
    const std::string level = argc == 4 ? argv[3] : "release";
    if ((argc != 3 && argc != 4) || (level != "release" && level != "quick")) {
        std::fprintf(stderr, "usage: %s <dist folder> <output folder> [release|quick]\n", argv[0]);
        return 2;
    }
    quick = level == "quick";
    const auto started = std::chrono::steady_clock::now();
    const fs::path dist = fs::absolute(argv[1]), out = fs::absolute(argv[2]);
    fs::create_directories(out);

    std::vector<Packed> items;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        items.push_back({"/" + fs::relative(e.path(), dist).generic_string(), e.path(), {}, {}});
    }
    std::sort(items.begin(), items.end(), [](const Packed& a, const Packed& b) { return a.key < b.key; });
    for (auto& item : items) item.raw = read_file(item.file);

    // Largest first, so the long jobs start at once.
    std::vector<std::size_t> queue(items.size());
    for (std::size_t i = 0; i < queue.size(); ++i) queue[i] = i;
    std::sort(queue.begin(), queue.end(),
              [&](std::size_t a, std::size_t b) { return items[a].raw.size() > items[b].raw.size(); });
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < queue.size();) {
                try {
                    compress(items[queue[i]]);
                } catch (...) {
                    std::lock_guard lock(failure_lock);
                    failure = std::current_exception();
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    if (failure) std::rethrow_exception(failure);

    std::vector<std::string> keys;
    for (const auto& item : items) keys.push_back(item.key);
    const auto layout = build_phf(keys);

    std::string blob;
    std::ostringstream records;
    std::size_t raw_total = 0;
    for (std::size_t slot = 0; slot < layout.order.size(); ++slot) {
        const Packed& item = items[layout.order[slot]];
        records << "    {" << c_string(item.key) << ", {corvanta_asset_blob + " << blob.size() << ", "
                << item.stream.size() << "}, " << item.raw.size() << "},\n";
        blob += item.stream;
        raw_total += item.raw.size();
    }
    std::ostringstream displacements;
    for (const auto& [d1, d2] : layout.displacements) displacements << "    {" << d1 << "u, " << d2 << "u},\n";

    const fs::path blob_path = out / "assets.blob";
    write_if_changed(blob_path, blob);

    std::ostringstream cpp;
    cpp << "// Generated by asset_pack from the built front end; do not edit.\n"
           "#include <cstdint>\n\n#include \"assets/embedded.h\"\n\n"
           // With its length declared, offsets into the blob are constant expressions.
           "extern \"C\" const std::uint8_t corvanta_asset_blob[" << blob.size() + 1 << "];\n\n"
           "namespace corvanta::assets {\nnamespace {\n"
           "constexpr std::uint64_t kHashKey = " << layout.hash_key << "ull;\n";
    if (layout.displacements.empty()) {
        cpp << "constexpr std::span<const Displacement> kDisplacements;\n"
               "constexpr std::span<const AssetRecord> kRecords;\n";
    } else {
        cpp << "constexpr Displacement kDisplacements[] = {\n" << displacements.str() << "};\n"
            << "constinit const AssetRecord kRecords[] = {\n" << records.str() << "};\n";
    }
    cpp << "}  // namespace\n\n"
           "AssetTable embedded_asset_table() {\n"
           "    return AssetTable({kHashKey, kDisplacements, kRecords}, {}, {kHashKey, {}, {}});\n"
           "}\n\n}  // namespace corvanta::assets\n";
    write_if_changed(out / "assets_table.cpp", cpp.str());

    std::ostringstream asm_;
    asm_ << "    .section .rodata.corvanta_assets,\"a\",@progbits\n"
            "    .balign 64\n"
            "    .globl corvanta_asset_blob\n"
            "    .hidden corvanta_asset_blob\n"
            "    .type corvanta_asset_blob, @object\n"
            "corvanta_asset_blob:\n"
            "    .incbin \"" << blob_path.string() << "\"\n"
            "    .byte 0\n"  // keeps the symbol valid when the blob is empty
            "    .size corvanta_asset_blob, . - corvanta_asset_blob\n"
            "    .section .note.GNU-stack,\"\",@progbits\n";
    write_if_changed(out / "assets_blob.S", asm_.str());

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("asset_pack: %zu files, %zu bytes packed from %zu in %lld ms (%s level)\n", items.size(),
                blob.size(), raw_total, static_cast<long long>(ms.count()), level.c_str());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "asset_pack: %s\n", e.what());
    return 1;
}
