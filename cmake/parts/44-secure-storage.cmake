# Machine-bound encryption (OpenSSL) and the secure_storage command module.
if(NOT TARGET OpenSSL::Crypto)
  find_package(OpenSSL 3 REQUIRED)
endif()
corvanta_library(corvanta_encryption
  SOURCES src/utils/encryption.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS OpenSSL::Crypto corvanta_os_text corvanta_utf8)
corvanta_library(corvanta_secure_storage
  SOURCES src/commands/secure_storage.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_encryption corvanta_os_text)
target_link_libraries(corvanta_lib PUBLIC corvanta_secure_storage)

corvanta_test(encryption_test
  SOURCES tests/utils/encryption_test.cpp
  LIBS corvanta_encryption OpenSSL::Crypto)
corvanta_test(secure_storage_test
  SOURCES tests/commands/secure_storage_test.cpp
  LIBS corvanta_secure_storage corvanta_encryption corvanta_test_support OpenSSL::Crypto)

corvanta_bench(secure_storage_bench
  SOURCES bench/secure_storage_bench.cpp
  LIBS corvanta_secure_storage corvanta_test_support)
