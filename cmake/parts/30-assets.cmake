# Embedded web front end: ui/ is built into a dist folder (node, offline), every file is packed
# as one brotli stream into a blob that the assembler includes, and the page server serves it.
find_program(CORVANTA_NODE node REQUIRED)
foreach(_brotli libbrotlienc libbrotlidec)
  string(TOUPPER ${_brotli} _var)
  if(NOT TARGET PkgConfig::${_var})
    pkg_check_modules(${_var} REQUIRED IMPORTED_TARGET ${_brotli})
  endif()
endforeach()

corvanta_library(corvanta_assets
  SOURCES src/assets/asset_table.cpp src/assets/phf.cpp src/assets/page_server.cpp
          src/assets/csp_policy.cpp
  PUBLIC_LIBS PkgConfig::LIBBROTLIDEC
  LIBS corvanta_url corvanta_text)

add_executable(asset_pack tools/asset_pack/main.cpp)
target_compile_options(asset_pack PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(asset_pack PRIVATE corvanta_assets PkgConfig::LIBBROTLIENC Threads::Threads)

# The brotli level of the pack: "release" packs some 6% smaller at about four times the CPU time,
# for the builds users get (a Release build, or set here); other builds pack "quick".
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_level release)
else()
  set(_level quick)
endif()
set(CORVANTA_ASSET_LEVEL ${_level} CACHE STRING "Brotli level of the asset pack: release or quick")
set_property(CACHE CORVANTA_ASSET_LEVEL PROPERTY STRINGS release quick)
if(NOT CORVANTA_ASSET_LEVEL MATCHES "^(release|quick)$")
  message(FATAL_ERROR "CORVANTA_ASSET_LEVEL is release or quick, not \"${CORVANTA_ASSET_LEVEL}\"")
endif()

set(_ui ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${_ui}/src/* ${_ui}/tools/*)

# One embedded asset table: the front end built into `dist` for a provider origin, packed into
# the library `name`. The end-to-end executable has a second one with loopback hosts.
function(corvanta_asset_table name dist provider_origin)
  set(_gen ${CMAKE_BINARY_DIR}/generated/${name})
  add_custom_command(
    OUTPUT ${dist}.stamp
    COMMAND ${CORVANTA_NODE} ${_ui}/build.mjs ${dist} --provider-origin=${provider_origin}
    COMMAND ${CMAKE_COMMAND} -E touch ${dist}.stamp
    DEPENDS ${_ui}/build.mjs ${_ui_sources} ${_ui}/package-lock.json
    COMMENT "Building the front end (${name})"
    VERBATIM)
  # The generator rewrites only files whose content changed; the byproducts let Ninja skip the
  # recompile and relink when a rebuilt front end packs to the same bytes.
  add_custom_command(
    OUTPUT ${_gen}/pack.stamp
    BYPRODUCTS ${_gen}/assets_table.cpp ${_gen}/assets_blob.S ${_gen}/assets.blob
    COMMAND asset_pack ${dist} ${_gen} ${CORVANTA_ASSET_LEVEL}
    COMMAND ${CMAKE_COMMAND} -E touch ${_gen}/pack.stamp
    DEPENDS asset_pack ${dist}.stamp
    COMMENT "Packing the asset table (${name})"
    VERBATIM)
  add_custom_target(${name}_pack DEPENDS ${_gen}/pack.stamp)
  set_source_files_properties(${_gen}/assets_blob.S PROPERTIES OBJECT_DEPENDS ${_gen}/assets.blob)
  corvanta_library(${name}
    SOURCES ${_gen}/assets_table.cpp ${_gen}/assets_blob.S
    PUBLIC_LIBS corvanta_assets)
  add_dependencies(${name} ${name}_pack)
endfunction()

set(CORVANTA_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
corvanta_asset_table(corvanta_assets_embedded ${CORVANTA_UI_DIST} ${CORVANTA_PROVIDER_ORIGIN})

corvanta_test(page_server_test SOURCES tests/assets/page_server_test.cpp
  LIBS corvanta_assets_embedded PkgConfig::LIBBROTLIENC)
corvanta_test(asset_table_test SOURCES tests/assets/asset_table_test.cpp LIBS corvanta_assets_embedded)
target_compile_definitions(page_server_test PRIVATE CORVANTA_UI_DIST="${CORVANTA_UI_DIST}")
target_compile_definitions(asset_table_test PRIVATE CORVANTA_UI_DIST="${CORVANTA_UI_DIST}")
corvanta_test(csp_policy_test SOURCES tests/assets/csp_policy_test.cpp LIBS corvanta_assets)
corvanta_test(phf_test SOURCES tests/assets/phf_test.cpp LIBS corvanta_assets)

corvanta_bench(assets_bench
  SOURCES bench/assets_bench.cpp
  LIBS corvanta_assets_embedded)
