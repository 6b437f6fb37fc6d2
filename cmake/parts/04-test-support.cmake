# Test support: a GUI-free app with a fake platform.
corvanta_library(corvanta_test_support
  SOURCES tests/support/test_app.cpp
  PUBLIC_LIBS corvanta_fw_core)
target_include_directories(corvanta_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
