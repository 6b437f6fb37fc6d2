# Machine-bound encryption (OpenSSL).
if(NOT TARGET OpenSSL::Crypto)
  find_package(OpenSSL 3 REQUIRED)
endif()
corvanta_library(corvanta_encryption
  SOURCES src/utils/encryption.cpp
  LIBS OpenSSL::Crypto corvanta_os_text corvanta_utf8)
corvanta_test(encryption_test
  SOURCES tests/utils/encryption_test.cpp
  LIBS corvanta_encryption OpenSSL::Crypto)
