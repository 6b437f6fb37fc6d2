if(CORVANTA_GUI)
  corvanta_e2e(e2e_files tests/e2e/files.test.mjs)
endif()
