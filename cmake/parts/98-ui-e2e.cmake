# The end-to-end executable: the program with every build-setting host on a loopback port,
# where the interface tests run their mocks. The ports follow from the build folder, so two
# build trees on one machine do not share them.
if(CORVANTA_GUI)
  string(MD5 _h "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${_h}" 0 4 _h)
  math(EXPR _n "0x${_h} % 3000")
  math(EXPR CORVANTA_E2E_PORT "20000 + ${_n} * 4")
  math(EXPR _p1 "${CORVANTA_E2E_PORT} + 1")
  math(EXPR _p2 "${CORVANTA_E2E_PORT} + 2")
  math(EXPR _p3 "${CORVANTA_E2E_PORT} + 3")
  set(_loop http://127.0.0.1)
  # For the benchmarks, which run outside ctest.
  file(WRITE ${CMAKE_BINARY_DIR}/e2e-port "${CORVANTA_E2E_PORT}\n")

  corvanta_asset_table(corvanta_assets_embedded_e2e ${CMAKE_BINARY_DIR}/ui-dist-e2e ${_loop}:${_p3})
  corvanta_context_library(corvanta_context_e2e corvanta_assets_embedded_e2e ${_loop}:${CORVANTA_E2E_PORT}
    ${_loop}:${_p1}/owner ${_loop}:${_p2} ${_loop}:${_p3})
  # Everything the program's library links (command modules add themselves to it), but this context.
  get_target_property(_lib_deps corvanta_lib LINK_LIBRARIES)
  list(TRANSFORM _lib_deps REPLACE "^corvanta_context$" "corvanta_context_e2e")
  corvanta_library(corvanta_lib_e2e
    SOURCES src/lib.cpp
    PUBLIC_LIBS ${_lib_deps})

  add_executable(corvanta-e2e src/main.cpp src/run.cpp)
  target_compile_options(corvanta-e2e PRIVATE ${CORVANTA_WARNINGS})
  target_link_libraries(corvanta-e2e PRIVATE corvanta_lib_e2e corvanta_fw_gtk)
  set_target_properties(corvanta-e2e PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # The interface's own end-to-end runs; CORVANTA_E2E_PORT tells them where to put their mocks.
  corvanta_e2e(e2e_ui tests/e2e/ui.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_xshot tests/e2e/ui-xshot.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_meeting tests/e2e/ui-meeting.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_kept tests/e2e/ui-kept.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_close tests/e2e/ui-close.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_files tests/e2e/ui-files.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_overlay_xshot tests/e2e/ui-overlay-xshot.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_failures tests/e2e/ui-failures.test.mjs corvanta-e2e)
  corvanta_e2e(e2e_ui_restore tests/e2e/ui-restore.test.mjs corvanta-e2e)
  # Stops its sound server midway: a session of its own, still taking turns for the mock's port.
  corvanta_e2e(e2e_ui_dictation tests/e2e/ui-dictation.test.mjs corvanta-e2e OWN_SESSION)
  corvanta_e2e(e2e_ui_walk tests/e2e/ui-walk.test.mjs corvanta-e2e)
endif()
if(CORVANTA_GUI)
  # The sign-in run hands a deep link to the running instance over the session bus, and the plain
  # start must be the only instance on it.
  set_tests_properties(e2e_ui e2e_ui_xshot e2e_ui_meeting e2e_ui_kept e2e_ui_files e2e_ui_overlay_xshot e2e_ui_failures
    e2e_ui_restore e2e_ui_dictation e2e_ui_walk PROPERTIES RUN_SERIAL TRUE)
endif()
