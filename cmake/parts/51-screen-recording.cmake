# Screen-recording chunks and the watcher commands.
corvanta_library(corvanta_screen_recording
  SOURCES src/commands/screen_recording.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_os_text)
target_link_libraries(corvanta_lib PUBLIC corvanta_screen_recording)

corvanta_test(screen_recording_test
  SOURCES tests/commands/screen_recording_test.cpp
  LIBS corvanta_screen_recording corvanta_test_support)

corvanta_bench(recording_chunk_bench
  SOURCES bench/recording_chunk_bench.cpp
  LIBS corvanta_screen_recording corvanta_test_support)
target_link_libraries(corvanta_screen_recording PRIVATE corvanta_os_text)
