# Key and initialisation vector of the stored-password cipher (app/CryptoHelper).
# Changing either makes passwords saved by older builds unreadable: they are then
# refused at load and the edition's default password stays in use.
set(KT_PASSWORD_CIPHER_KEY "bbce53771ddd1f94c3842274a6b4470e8a1e793e42b81e71a19dc84f83eb12c2"
  CACHE STRING "AES-256 key of the stored device password, 64 hex digits")
set(KT_PASSWORD_CIPHER_IV "e15fdceee90fe1eb281813009e596401"
  CACHE STRING "AES-CBC initialisation vector of the stored device password, 32 hex digits")

if(NOT KT_PASSWORD_CIPHER_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "KT_PASSWORD_CIPHER_KEY must be hex digits")
endif()
if(NOT KT_PASSWORD_CIPHER_IV MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "KT_PASSWORD_CIPHER_IV must be hex digits")
endif()
string(LENGTH "${KT_PASSWORD_CIPHER_KEY}" _kt_key_len)
string(LENGTH "${KT_PASSWORD_CIPHER_IV}" _kt_iv_len)
if(NOT _kt_key_len EQUAL 64 OR NOT _kt_iv_len EQUAL 32)
  message(FATAL_ERROR "KT_PASSWORD_CIPHER_KEY needs 64 and KT_PASSWORD_CIPHER_IV 32 hex digits")
endif()

# Only the cipher's own source sees the values.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/app/CryptoHelper.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KT_PASSWORD_CIPHER_KEY="${KT_PASSWORD_CIPHER_KEY}"
  KT_PASSWORD_CIPHER_IV="${KT_PASSWORD_CIPHER_IV}")
