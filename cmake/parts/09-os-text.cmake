# The " (os error N)" text of a failed system call, whole-file reads and crash-safe replacement, and
# the one-write line writer for standard output.
corvanta_library(corvanta_os_text
  SOURCES src/utils/os_error.cpp src/utils/stdout_line.cpp src/utils/file_io.cpp)
corvanta_test(os_error_test SOURCES tests/utils/os_error_test.cpp LIBS corvanta_os_text)
corvanta_test(stdout_line_test SOURCES tests/utils/stdout_line_test.cpp LIBS corvanta_os_text)
corvanta_test(file_io_test SOURCES tests/utils/file_io_test.cpp LIBS corvanta_os_text)
