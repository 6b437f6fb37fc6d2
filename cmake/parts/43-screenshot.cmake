# Screen pictures, their analysis and transcript summaries over the chat-completions service.
corvanta_library(corvanta_screenshot_commands
  SOURCES src/commands/screenshot.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_screen corvanta_base64 corvanta_strict_json corvanta_http corvanta_utf8
    corvanta_os_text)
target_link_libraries(corvanta_lib PUBLIC corvanta_screenshot_commands)

corvanta_test(screenshot_test
  SOURCES tests/commands/screenshot_test.cpp
  LIBS corvanta_screenshot_commands corvanta_meeting_commands corvanta_test_support PkgConfig::LIBPNG)
# The capture commands on the desktop session's X server.
corvanta_test(screenshot_live_test
  SOURCES tests/commands/screenshot_live_test.cpp
  LIBS corvanta_meeting_commands corvanta_screenshot_commands corvanta_x11_test_support corvanta_test_support
       PkgConfig::LIBPNG
  LABELS gui)
target_link_libraries(corvanta_screenshot_commands PRIVATE corvanta_os_text)

# The command beside capture and encoding alone.
if(TARGET screen_bench)
  target_link_libraries(screen_bench PRIVATE corvanta_screenshot_commands corvanta_test_support)
endif()
