# Setup hook, command table and dispatcher (no GUI). Command modules link themselves into it in
# their own parts.
corvanta_library(corvanta_lib
  SOURCES src/lib.cpp
  PUBLIC_LIBS corvanta_context corvanta_shell_commands corvanta_audio_commands corvanta_speech_commands
    corvanta_x11)

corvanta_test(lib_test
  SOURCES tests/lib_test.cpp
  LIBS corvanta_lib corvanta_test_support)
