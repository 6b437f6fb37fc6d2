# The system-information commands.
corvanta_library(corvanta_system_commands
  SOURCES src/commands/system.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_sysinfo corvanta_utf8)
target_link_libraries(corvanta_lib PUBLIC corvanta_system_commands)

if(TARGET corvanta_test_support)
  corvanta_test(system_test
    SOURCES tests/commands/system_test.cpp
    LIBS corvanta_system_commands corvanta_sysinfo corvanta_test_support)
endif()
