if(CORVANTA_GUI)
  corvanta_e2e(e2e_context tests/e2e/context.test.mjs)
endif()
