# The one strict JSON reader, over the framework's JSON types.
corvanta_library(corvanta_strict_json
  SOURCES src/framework/strict_json.cpp
  PUBLIC_LIBS corvanta_fw_core)
corvanta_test(strict_json_test
  SOURCES tests/framework/strict_json_test.cpp
  LIBS corvanta_strict_json)
