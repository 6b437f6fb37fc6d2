# Window, update, sign-in and activity-monitor commands.
corvanta_library(corvanta_shell_commands
  SOURCES
    src/commands/window.cpp
    src/commands/updater.cpp
    src/commands/auth.cpp
    src/commands/monitor.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_process corvanta_auth_links
  LIBS corvanta_os_text)

corvanta_test(shell_commands_test
  SOURCES tests/commands/monitor_test.cpp
  LIBS corvanta_lib corvanta_test_support)
# The monitor stand-in must sit beside the test binary.
set_target_properties(shell_commands_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/process)
add_dependencies(shell_commands_test corvanta_fake_monitor)

# Setup hook, command table and dispatcher (no GUI).
corvanta_library(corvanta_lib
  SOURCES src/lib.cpp
  PUBLIC_LIBS corvanta_context corvanta_shell_commands corvanta_audio_commands corvanta_speech_commands
    corvanta_x11)

corvanta_test(startup_test
  SOURCES tests/lib_test.cpp
  LIBS corvanta_lib corvanta_test_support)
