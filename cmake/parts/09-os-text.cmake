# The " (os error N)" text of a failed system call, whole-file reads and crash-safe replacement, and
# the one-write line writer for standard output.
corvanta_library(corvanta_os_text
  SOURCES src/utils/os_error.cpp src/utils/stdout_line.cpp src/utils/file_io.cpp)
