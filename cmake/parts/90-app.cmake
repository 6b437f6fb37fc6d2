# The GTK/WebKit half of the framework, start-up, and the program.
if(CORVANTA_GUI)
  if(NOT TARGET PkgConfig::GTK3)
    pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  endif()
  if(NOT TARGET PkgConfig::WEBKIT)
    pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 libsoup-3.0)
  endif()

  corvanta_library(corvanta_fw_gtk
    SOURCES
      src/framework/gtk/application_gtk.cpp
      src/framework/gtk/bridge_gtk.cpp
      src/framework/gtk/clipboard_gtk.cpp
      src/framework/gtk/page_scheme_gtk.cpp
      src/framework/gtk/permissions_gtk.cpp
      src/framework/gtk/platform_gtk.cpp
      src/framework/gtk/window_gtk.cpp
      src/framework/gtk/bridge_script.cpp
      src/framework/gtk/icon_gtk.cpp
    PUBLIC_LIBS corvanta_fw_core PkgConfig::GTK3 PkgConfig::WEBKIT)

  corvanta_test(permissions_gtk_live_test
    SOURCES tests/framework/gtk/permissions_gtk_live_test.cpp
    LIBS corvanta_fw_gtk
    LABELS gui)

  add_executable(corvanta src/main.cpp src/run.cpp)
  target_compile_options(corvanta PRIVATE ${CORVANTA_WARNINGS})
  target_link_libraries(corvanta PRIVATE corvanta_lib corvanta_fw_gtk)
  # The activity-monitor sidecar is looked up beside the executable.
  set_target_properties(corvanta PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # The program with a service host given on its command line, for end-to-end runs.
  add_executable(corvanta_hosted tests/support/hosted_program.cpp src/run.cpp)
  target_compile_options(corvanta_hosted PRIVATE ${CORVANTA_WARNINGS})
  target_link_libraries(corvanta_hosted PRIVATE corvanta_lib corvanta_fw_gtk)
  set_target_properties(corvanta_hosted PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

endif()

if(CORVANTA_GUI)
  # End-to-end runs of the real program through WebKitWebDriver (need a desktop session).
  # An optional third argument names the executable (default: the program itself). OWN_SESSION
  # runs it in a desktop session of its own instead of taking turns on the shared one.
  function(corvanta_e2e name file)
    cmake_parse_arguments(E "OWN_SESSION" "" "" ${ARGN})
    set(_bin corvanta)
    if(E_UNPARSED_ARGUMENTS)
      list(GET E_UNPARSED_ARGUMENTS 0 _bin)
    endif()
    if(E_OWN_SESSION)
      add_test(NAME ${name} COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/own-session.sh
        node --test ${CMAKE_SOURCE_DIR}/${file})
      set(_lock)
    else()
      add_test(NAME ${name} COMMAND node --test ${CMAKE_SOURCE_DIR}/${file})
      set(_lock RESOURCE_LOCK desktop)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 300 ${_lock}
      ENVIRONMENT "CORVANTA_BIN=$<TARGET_FILE:${_bin}>;CORVANTA_HOSTED_BIN=$<TARGET_FILE:corvanta_hosted>;CORVANTA_BUILD=${CMAKE_BINARY_DIR};CORVANTA_E2E_PORT=${CORVANTA_E2E_PORT}")
  endfunction()
  corvanta_e2e(e2e_framework tests/e2e/framework.test.mjs)
  # Minutes of waiting for late replies.
  corvanta_e2e(e2e_late_reply tests/e2e/late_reply.test.mjs OWN_SESSION)
  corvanta_e2e(e2e_bridge tests/e2e/bridge.test.mjs)
  corvanta_e2e(e2e_recovery tests/e2e/recovery.test.mjs)
  # Runs the program as the one primary instance on the session bus.
  set_tests_properties(e2e_recovery PROPERTIES RUN_SERIAL TRUE)
endif()
if(CORVANTA_GUI)
  # The single-instance test needs its own session bus name: never run it beside another instance.
  corvanta_e2e(e2e_deeplink tests/e2e/deeplink.test.mjs OWN_SESSION)
endif()
if(CORVANTA_GUI)
  corvanta_e2e(e2e_dictation tests/e2e/dictation.test.mjs)
endif()

if(CORVANTA_GUI AND CORVANTA_BENCH)
  # Idle cost of the program beside a bare web view, and the feedback tone's start.
  add_executable(bare_webview bench/bare_webview.cpp)
  target_link_libraries(bare_webview PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  set_target_properties(bare_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/helpers)
  # The bare engine's echo bridge, beside which bench/bridge_bench.mjs measures ours.
  add_executable(bare_echo bench/bare_echo.cpp)
  target_link_libraries(bare_echo PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  set_target_properties(bare_echo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/helpers)
  corvanta_bench(idle_bench
    SOURCES bench/idle_bench.cpp
    LIBS corvanta_audio_commands corvanta_test_support)
  target_compile_definitions(idle_bench PRIVATE CORVANTA_BIN="$<TARGET_FILE:corvanta>"
    CORVANTA_BARE_WEBVIEW="$<TARGET_FILE:bare_webview>")
  add_dependencies(idle_bench corvanta bare_webview)
endif()

if(CORVANTA_GUI)
  # scripts/run.sh as a newcomer runs it; it checks this tree is up to date, so it runs alone.
  add_test(NAME run_script COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run_script_test.sh)
  set_tests_properties(run_script PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE
    PASS_REGULAR_EXPRESSION "^PASS")
endif()
if(CORVANTA_GUI)
  corvanta_e2e(e2e_shutdown tests/e2e/shutdown.test.mjs)
endif()
