if(CORVANTA_GUI)
  corvanta_e2e(e2e_secure_storage tests/e2e/secure_storage.test.mjs)
endif()
