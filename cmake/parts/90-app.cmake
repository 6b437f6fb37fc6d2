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
      src/framework/gtk/clipboard_gtk.cpp
      src/framework/gtk/platform_gtk.cpp
      src/framework/gtk/bridge_script.cpp
      src/framework/gtk/icon_gtk.cpp
    PUBLIC_LIBS corvanta_fw_core PkgConfig::GTK3 PkgConfig::WEBKIT)

  corvanta_test(permission_gtk_test
    SOURCES tests/permission_gtk_test.cpp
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
  # An optional third argument names the executable (default: the program itself).
  function(corvanta_e2e name file)
    set(_bin corvanta)
    if(ARGC GREATER 2)
      set(_bin ${ARGV2})
    endif()
    add_test(NAME ${name} COMMAND node --test ${CMAKE_SOURCE_DIR}/${file})
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 300 RESOURCE_LOCK desktop
      ENVIRONMENT "CORVANTA_BIN=$<TARGET_FILE:${_bin}>;CORVANTA_HOSTED_BIN=$<TARGET_FILE:corvanta_hosted>;CORVANTA_BUILD=${CMAKE_BINARY_DIR};CORVANTA_E2E_PORT=${CORVANTA_E2E_PORT}")
  endfunction()
  corvanta_e2e(e2e_framework tests/e2e/framework.test.mjs)
  corvanta_e2e(e2e_late_reply tests/e2e/late_reply.test.mjs)
  corvanta_e2e(e2e_recovery tests/e2e/recovery.test.mjs)
  # Runs the program as the one primary instance on the session bus.
  set_tests_properties(e2e_recovery PROPERTIES RUN_SERIAL TRUE)
endif()
if(CORVANTA_GUI)
  corvanta_e2e(e2e_deeplink tests/e2e/deeplink.test.mjs)
  # The single-instance test needs its own session bus name: never run it beside another instance.
  set_tests_properties(e2e_deeplink PROPERTIES RUN_SERIAL TRUE)
endif()
if(CORVANTA_GUI)
  corvanta_e2e(e2e_dictation tests/e2e/dictation.test.mjs)
endif()
