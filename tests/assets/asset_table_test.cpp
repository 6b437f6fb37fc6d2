// The embedded table against the front end as built.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "assets/embedded.h"
#include "support/ui_dist.h"

namespace fs = std::filesystem;
using namespace corvanta::assets;
using corvanta::testing::dist_file;
using corvanta::testing::kDist;

TEST(EmbeddedTable, EveryKeyDecodesToTheBuiltFile) {
    const AssetTable table = embedded_asset_table();
    std::set<std::string> built;
    // The generic form uses forward slashes on every platform, so a built path such as "/assets/x"
    // is spelled like a table key.
    for (const auto& e : fs::recursive_directory_iterator(kDist))
        if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), kDist).generic_string());
    std::set<std::string> embedded;
    for (const auto& r : table.records()) {
        SCOPED_TRACE(std::string(r.key));
        embedded.emplace(r.key);
        // Stops the test on an empty stream, since reading the first byte of one would be
        // undefined.
        ASSERT_GE(r.data.size(), 1u);
        EXPECT_EQ(r.data[0] & 0x0F, 0x0B) << "stream must declare a 22-bit window";
        auto decoded = table.lookup(r.key);
        ASSERT_TRUE(decoded);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, which can run to
        // megabytes.
        EXPECT_TRUE(*decoded == dist_file(std::string(r.key)));
    }
    // Equality works both ways: a built file that was not embedded fails, and so does an embedded
    // key whose file is gone from the build.
    EXPECT_EQ(embedded, built);
    EXPECT_EQ(embedded.size(), 23u);
    for (const char* key : {"/index.html", "/assets/index-BMxpfiqL.js", "/assets/index-Co4CU4vQ.css",
                            "/onnx/ort-wasm-simd-threaded.wasm", "/fonts/poppins-600.woff2", "/images/404.gif",
                            "/logo.svg", "/logo-ulvo.svg", "/framework.svg", "/bundler.svg"})
        EXPECT_TRUE(embedded.count(key)) << key;
    EXPECT_EQ(table.lookup("/onnx/ort-wasm-simd-threaded.wasm")->size(), 13'022'405u);
    EXPECT_EQ(table.lookup("/fonts/poppins-600.woff2")->size(), 8'000u);
    EXPECT_TRUE(table.page_hashes("/index.html").empty());
}

TEST(EmbeddedTable, LookupIsExact) {
    const AssetTable table = embedded_asset_table();
    using namespace std::string_view_literals;
    // The sv suffix keeps the embedded NUL, making that key 12 characters long; as a plain C
    // string it would end at the NUL and equal the real 11-character key.
    for (std::string_view key : {"index.html"sv, "/Index.html"sv, "/index.html/"sv, "/index.htm"sv,
                                 "/index.html\0"sv, ""sv, "/"sv, "//index.html"sv})
        EXPECT_FALSE(table.lookup(key)) << key;
}
