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
