# Global hotkeys: the notation and the X11 facility backend, then the hotkey command module.
corvanta_library(corvanta_hotkeys
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/platform/hotkeys/accelerator.cpp
  PUBLIC_LIBS corvanta_fw_core Threads::Threads)

corvanta_library(corvanta_shortcut_commands
  SOURCES ${CMAKE_SOURCE_DIR}/src/commands/global_shortcuts.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_audio_commands corvanta_speech_commands corvanta_hotkeys)
target_link_libraries(corvanta_lib PUBLIC corvanta_shortcut_commands)

corvanta_test(hotkeys_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/hotkeys_test.cpp
  LIBS corvanta_shortcut_commands corvanta_test_support)
