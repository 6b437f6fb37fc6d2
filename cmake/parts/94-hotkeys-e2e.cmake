if(CORVANTA_GUI)
  corvanta_e2e(e2e_hotkeys tests/e2e/hotkeys.test.mjs)
endif()
