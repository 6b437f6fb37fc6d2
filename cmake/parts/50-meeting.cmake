# Meeting mode, its overlay and insights, chunk transcription, and the screen picture for them.
if(NOT TARGET PkgConfig::ICU)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
endif()
corvanta_library(corvanta_meeting_commands
  SOURCES
    src/commands/meeting.cpp
    src/commands/meeting_mode.cpp
    src/commands/meeting_insights.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_screen corvanta_base64 corvanta_http corvanta_os_text
  LIBS corvanta_speech_commands corvanta_strict_json PkgConfig::ICU)
target_link_libraries(corvanta_lib PUBLIC corvanta_meeting_commands)

corvanta_test(meeting_mode_test
  SOURCES tests/commands/meeting_mode_test.cpp
  LIBS corvanta_meeting_commands corvanta_test_support)
corvanta_test(meeting_insights_test
  SOURCES tests/commands/meeting_insights_test.cpp
  LIBS corvanta_meeting_commands corvanta_test_support)

corvanta_test(meeting_test
  SOURCES tests/commands/meeting_test.cpp
  LIBS corvanta_meeting_commands corvanta_base64 corvanta_test_support PkgConfig::LIBPNG)
