# Screen-recording chunks and the watcher commands.
corvanta_library(corvanta_screen_recording
  SOURCES src/commands/screen_recording.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_os_text)
target_link_libraries(corvanta_lib PUBLIC corvanta_screen_recording)

corvanta_test(screen_recording_test
  SOURCES tests/commands/screen_recording_test.cpp
  LIBS corvanta_screen_recording corvanta_test_support)

if(CORVANTA_BENCH)
  add_executable(recording_chunk_bench bench/recording_chunk_bench.cpp)
  target_compile_options(recording_chunk_bench PRIVATE ${CORVANTA_WARNINGS})
  target_include_directories(recording_chunk_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(recording_chunk_bench PRIVATE corvanta_screen_recording corvanta_test_support benchmark::benchmark)
  set_target_properties(recording_chunk_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
target_link_libraries(corvanta_screen_recording PRIVATE corvanta_os_text)
