# Small text helpers shared by the framework, the page server and the commands.
corvanta_library(corvanta_utf8 SOURCES src/utils/utf8.cpp)
corvanta_library(corvanta_base64
  SOURCES src/utils/base64.cpp
  PUBLIC_LIBS corvanta_fw_core)
corvanta_library(corvanta_strict_json
  SOURCES src/utils/strict_json.cpp
  PUBLIC_LIBS corvanta_fw_core)
# The " (os error N)" text of a failed system call, whole-file reads and crash-safe replacement, and
# the one-write line writer for standard output.
corvanta_library(corvanta_os_text
  SOURCES src/utils/os_error.cpp src/utils/stdout_line.cpp src/utils/file_io.cpp
  PUBLIC_LIBS corvanta_fw_core)

corvanta_test(number_test SOURCES tests/utils/number_test.cpp)
