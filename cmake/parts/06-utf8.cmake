corvanta_library(corvanta_utf8 SOURCES src/utils/utf8.cpp)
corvanta_test(utf8_test SOURCES tests/utils/utf8_test.cpp LIBS corvanta_utf8 nlohmann_json::nlohmann_json)
target_compile_definitions(utf8_test PRIVATE
  CORVANTA_URL_ORACLE="${CMAKE_SOURCE_DIR}/tests/utils/url_oracle.js")
