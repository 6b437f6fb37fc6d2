# Child processes of the shell facility (no GTK).
corvanta_library(corvanta_process
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/platform/process/process.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/process/sidecar.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/process/spawn_setup.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/process/start.cpp
  PUBLIC_LIBS Threads::Threads corvanta_fw_core
  LIBS corvanta_os_text)

# The monitor stand-in sits beside the test binary under the sidecar's name.
add_executable(corvanta_fake_monitor ${CMAKE_SOURCE_DIR}/tests/support/fake_monitor.cpp)
target_compile_options(corvanta_fake_monitor PRIVATE ${CORVANTA_WARNINGS})
set_target_properties(corvanta_fake_monitor PROPERTIES
  OUTPUT_NAME corvanta-monitor
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/process)

corvanta_test(process_test SOURCES tests/platform/process/process_test.cpp LIBS corvanta_process)
corvanta_test(sidecar_test SOURCES tests/platform/process/sidecar_test.cpp LIBS corvanta_process)
corvanta_test(start_test SOURCES tests/platform/process/start_test.cpp LIBS corvanta_process)
corvanta_test(spawn_setup_test SOURCES tests/platform/process/spawn_setup_test.cpp LIBS corvanta_process)
# The monitor stand-in sits beside the tests that start it.
set_target_properties(process_test sidecar_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/process)
add_dependencies(process_test corvanta_fake_monitor)
add_dependencies(sidecar_test corvanta_fake_monitor)
