# The file_system command module. Each area of it adds its sources with
# target_sources(corvanta_file_system PRIVATE ...) in a part of its own after this one.
corvanta_library(corvanta_file_system
  SOURCES
    src/commands/file_system.cpp
    src/commands/file_system/folders.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_os_text corvanta_utf8 corvanta_url corvanta_strict_json corvanta_base64)
target_link_libraries(corvanta_lib PUBLIC corvanta_file_system)

if(TARGET corvanta_test_support)
  add_executable(corvanta_open_url_probe tests/support/open_url_probe.cpp)
  target_compile_options(corvanta_open_url_probe PRIVATE ${CORVANTA_WARNINGS})
  target_include_directories(corvanta_open_url_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(corvanta_open_url_probe PRIVATE corvanta_file_system corvanta_test_support)
  corvanta_test(file_system_test
    SOURCES tests/commands/file_system/file_system_test.cpp
    LIBS corvanta_file_system corvanta_test_support)
  target_compile_definitions(file_system_test PRIVATE
    CORVANTA_OPEN_URL_PROBE="$<TARGET_FILE:corvanta_open_url_probe>")
  add_dependencies(file_system_test corvanta_open_url_probe)
  corvanta_test(folders_test SOURCES tests/commands/file_system/folders_test.cpp LIBS corvanta_file_system)
endif()
