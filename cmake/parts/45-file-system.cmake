# The file_system command module. Each area of it adds its sources with
# target_sources(corvanta_file_system PRIVATE ...) in a part of its own after this one.
corvanta_library(corvanta_file_system
  SOURCES
    src/commands/file_system.cpp
    src/commands/file_system/folders.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_os_text corvanta_utf8)
target_link_libraries(corvanta_lib PUBLIC corvanta_file_system)
