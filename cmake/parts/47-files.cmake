# Files, the project tree, the folder picker and file watching (areas of file_system), and the
# inotify watcher below them.
corvanta_library(corvanta_watch
  SOURCES src/platform/watch/inotify.cpp
  PUBLIC_LIBS Threads::Threads corvanta_fw_core
  LIBS corvanta_os_text corvanta_utf8)
target_sources(corvanta_file_system PRIVATE
  src/commands/file_system/files.cpp
  src/commands/file_system/file_tree.cpp
  src/commands/file_system/picker.cpp
  src/commands/file_system/watching.cpp)
target_link_libraries(corvanta_file_system PRIVATE corvanta_watch)

if(TARGET corvanta_test_support)
  corvanta_test(files_test
    SOURCES tests/commands/file_system/files_test.cpp
    LIBS corvanta_file_system corvanta_test_support)
  corvanta_test(file_watch_test
    SOURCES tests/commands/file_system/watching_test.cpp
    LIBS corvanta_file_system corvanta_watch corvanta_test_support)
endif()

if(TARGET corvanta_test_support)
  corvanta_bench(file_tree_bench
    SOURCES bench/file_tree_bench.cpp
    LIBS corvanta_file_system corvanta_test_support)
  corvanta_bench(file_read_bench
    SOURCES bench/file_read_bench.cpp
    LIBS corvanta_file_system corvanta_test_support)
endif()
