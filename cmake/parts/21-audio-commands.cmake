# The native-audio, system-audio and audio-feedback command modules.
if(TARGET corvanta_fw_core)
  corvanta_library(corvanta_audio_commands
    SOURCES
      ${CMAKE_SOURCE_DIR}/src/commands/native_audio.cpp
      ${CMAKE_SOURCE_DIR}/src/commands/system_audio.cpp
      ${CMAKE_SOURCE_DIR}/src/commands/audio_feedback.cpp
    PUBLIC_LIBS corvanta_fw_core corvanta_audio
    LIBS corvanta_base64 corvanta_os_text)
  if(TARGET corvanta_test_support)
    corvanta_test(native_audio_test SOURCES tests/commands/native_audio_test.cpp
      LIBS corvanta_audio_commands corvanta_fake_audio corvanta_test_support)
    corvanta_test(system_audio_test SOURCES tests/commands/system_audio_test.cpp
      LIBS corvanta_audio_commands corvanta_fake_audio corvanta_test_support)
    corvanta_test(audio_feedback_test SOURCES tests/commands/audio_feedback_test.cpp
      LIBS corvanta_audio_commands corvanta_fake_audio corvanta_test_support)
    corvanta_test(native_audio_live_test SOURCES tests/commands/native_audio_live_test.cpp
      LIBS corvanta_audio_commands corvanta_test_support LABELS gui)
    corvanta_test(system_audio_live_test SOURCES tests/commands/system_audio_live_test.cpp
      LIBS corvanta_audio_commands corvanta_test_support LABELS gui)
    corvanta_test(audio_feedback_live_test SOURCES tests/commands/audio_feedback_live_test.cpp
      LIBS corvanta_audio_commands corvanta_test_support LABELS gui)
  endif()
endif()

