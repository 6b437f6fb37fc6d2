# Checks of the front end's sources: types, lint (markup sinks refused), the masking pass.
if(NOT CORVANTA_SANITIZE)
  set(_ui ${CMAKE_SOURCE_DIR}/ui)
  add_test(NAME ui_types COMMAND ${CORVANTA_NODE} ${_ui}/node_modules/typescript/bin/tsc -p ${_ui})
  add_test(NAME ui_lint COMMAND ${CORVANTA_NODE} ${_ui}/node_modules/eslint/bin/eslint.js --max-warnings 0 src
    WORKING_DIRECTORY ${_ui})
  file(GLOB _ui_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/*.test.mjs)
  add_test(NAME ui_units COMMAND ${CORVANTA_NODE} --test ${_ui_tests})
  set_tests_properties(ui_units PROPERTIES ENVIRONMENT "CORVANTA_UI_DIST=${CORVANTA_UI_DIST}")
endif()
