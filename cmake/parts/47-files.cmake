# Files, the project tree, the folder picker and file watching: areas of file_system.
target_sources(corvanta_file_system PRIVATE
  src/commands/file_system/files.cpp
  src/commands/file_system/file_tree.cpp
  src/commands/file_system/picker.cpp
  src/commands/file_system/watching.cpp)
target_link_libraries(corvanta_file_system PRIVATE corvanta_watch)

if(TARGET corvanta_test_support)
  corvanta_test(files_test SOURCES tests/commands/file_system/files_test.cpp
    LIBS corvanta_file_system corvanta_test_support)
  corvanta_test(file_tree_test SOURCES tests/commands/file_system/file_tree_test.cpp
    LIBS corvanta_file_system corvanta_test_support)
  corvanta_test(picker_test SOURCES tests/commands/file_system/picker_test.cpp
    LIBS corvanta_file_system corvanta_test_support)
  corvanta_test(watching_test SOURCES tests/commands/file_system/watching_test.cpp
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
