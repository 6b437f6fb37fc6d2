# The screen: displays, capture, PNG, and the first display as a PNG.
pkg_check_modules(XSCREEN REQUIRED IMPORTED_TARGET xext xrandr spng)
corvanta_library(corvanta_screen
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/platform/screen/x11_screen.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/screen/png.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/screen/first_display.cpp
  PUBLIC_LIBS corvanta_x11
  LIBS PkgConfig::XSCREEN)

corvanta_library(corvanta_x11_test_support
  SOURCES ${CMAKE_SOURCE_DIR}/tests/support/x11_desktop.cpp
  PUBLIC_LIBS corvanta_screen PkgConfig::X11)
target_include_directories(corvanta_x11_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# libpng reads our files back in tests; it and ImageMagick are the references in the benchmark.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
corvanta_test(png_test SOURCES tests/platform/screen/png_test.cpp LIBS corvanta_screen PkgConfig::LIBPNG)
corvanta_test(first_display_test SOURCES tests/platform/screen/first_display_test.cpp LIBS corvanta_screen)
# The screen on the desktop session's X server, and the capture commands' texts of its errors.
corvanta_test(x11_screen_live_test SOURCES tests/platform/screen/x11_screen_live_test.cpp
  LIBS corvanta_meeting_commands corvanta_screenshot_commands corvanta_x11_test_support corvanta_test_support
  LABELS gui)
corvanta_bench(screen_bench
  SOURCES bench/screen_bench.cpp
  LIBS corvanta_screen PkgConfig::LIBPNG)
# The program's window is the screen's content.
if(TARGET screen_bench AND CORVANTA_GUI)
  target_compile_definitions(screen_bench PRIVATE CORVANTA_BIN="$<TARGET_FILE:corvanta>")
endif()
