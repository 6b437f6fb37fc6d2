# The secure_storage command module (over the machine-bound encryption of utils).
corvanta_library(corvanta_secure_storage
  SOURCES src/commands/secure_storage.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_encryption corvanta_os_text)
target_link_libraries(corvanta_lib PUBLIC corvanta_secure_storage)

corvanta_test(secure_storage_test
  SOURCES tests/commands/secure_storage_test.cpp
  LIBS corvanta_secure_storage corvanta_encryption corvanta_test_support OpenSSL::Crypto)

corvanta_bench(secure_storage_bench
  SOURCES bench/secure_storage_bench.cpp
  LIBS corvanta_secure_storage corvanta_test_support)
