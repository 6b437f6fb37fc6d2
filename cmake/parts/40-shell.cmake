# Window, update, sign-in and activity-monitor commands.
corvanta_library(corvanta_shell_commands
  SOURCES
    src/commands/window.cpp
    src/commands/updater.cpp
    src/commands/auth.cpp
    src/commands/monitor.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_process corvanta_auth_links
  LIBS corvanta_os_text)

# Through the program's whole command table, as the page calls them.
corvanta_test(window_test SOURCES tests/commands/window_test.cpp LIBS corvanta_lib corvanta_test_support)
corvanta_test(updater_test SOURCES tests/commands/updater_test.cpp LIBS corvanta_lib corvanta_test_support)
corvanta_test(auth_test SOURCES tests/commands/auth_test.cpp LIBS corvanta_lib corvanta_test_support)
corvanta_test(monitor_test SOURCES tests/commands/monitor_test.cpp LIBS corvanta_lib corvanta_test_support)
target_compile_definitions(monitor_test PRIVATE
  CORVANTA_FAKE_MONITOR_DIR="$<TARGET_FILE_DIR:corvanta_fake_monitor>")
add_dependencies(monitor_test corvanta_fake_monitor)
