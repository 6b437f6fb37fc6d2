# Ctrl+V through XTest.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
corvanta_library(corvanta_input
  SOURCES src/platform/input/paste.cpp
  PUBLIC_LIBS corvanta_x11
  LIBS PkgConfig::XTST)
corvanta_test(paste_live_test
  SOURCES tests/platform/input/paste_live_test.cpp
  LIBS corvanta_input
  LABELS gui)
