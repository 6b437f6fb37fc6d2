if(CORVANTA_GUI)
  corvanta_e2e(e2e_screenshot tests/e2e/screenshot.test.mjs)
endif()
