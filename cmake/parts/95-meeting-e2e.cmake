if(CORVANTA_GUI)
  corvanta_e2e(e2e_meeting tests/e2e/meeting.test.mjs)
endif()
