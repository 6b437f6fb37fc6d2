# The hotkey command module.
corvanta_library(corvanta_shortcut_commands
  SOURCES ${CMAKE_SOURCE_DIR}/src/commands/global_shortcuts.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_audio_commands corvanta_speech_commands corvanta_hotkeys)
target_link_libraries(corvanta_lib PUBLIC corvanta_shortcut_commands)

corvanta_test(global_shortcuts_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/commands/global_shortcuts_test.cpp
  LIBS corvanta_shortcut_commands corvanta_fake_audio corvanta_test_support)

corvanta_bench(hotkeys_bench
  SOURCES bench/hotkeys_bench.cpp
  LIBS corvanta_shortcut_commands corvanta_fake_audio corvanta_test_support PkgConfig::x11_hotkeys)
