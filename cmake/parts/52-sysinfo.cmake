# System information from /proc: memory, processors, processes.
corvanta_library(corvanta_sysinfo SOURCES src/platform/sysinfo/procfs.cpp)

if(TARGET corvanta_test_support)
  # Its /proc fixture is the system commands' too.
  corvanta_test(procfs_test
    SOURCES tests/platform/sysinfo/procfs_test.cpp
    LIBS corvanta_sysinfo corvanta_system_commands corvanta_test_support)
endif()
