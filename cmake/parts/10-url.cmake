# WHATWG URL parsing and the UTF-8 helpers.
if(NOT TARGET PkgConfig::ICU)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
endif()
corvanta_library(corvanta_url SOURCES src/utils/url.cpp PUBLIC_LIBS corvanta_utf8 LIBS PkgConfig::ICU corvanta_text)
corvanta_test(url_test SOURCES tests/utils/url_test.cpp LIBS corvanta_url nlohmann_json::nlohmann_json)
target_compile_definitions(url_test PRIVATE
  CORVANTA_URL_ORACLE="${CMAKE_SOURCE_DIR}/tests/utils/url_oracle.js")
