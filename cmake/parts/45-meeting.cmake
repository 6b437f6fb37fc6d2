# Meeting mode, its overlay and insights, and the screen picture for them.
corvanta_library(corvanta_meeting_commands
  SOURCES src/commands/meeting.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_screen corvanta_base64 corvanta_os_text)
target_link_libraries(corvanta_lib PUBLIC corvanta_meeting_commands)

corvanta_test(screen_commands_test
  SOURCES tests/screen_commands_test.cpp
  LIBS corvanta_meeting_commands corvanta_screenshot_commands corvanta_base64 corvanta_test_support PkgConfig::LIBPNG)

# The capture commands and the screen on the desktop session's X server.
corvanta_test(screen_x11_test
  SOURCES tests/screen_x11_test.cpp
  LIBS corvanta_meeting_commands corvanta_screenshot_commands corvanta_x11_test_support corvanta_test_support
       PkgConfig::LIBPNG
  LABELS gui)
