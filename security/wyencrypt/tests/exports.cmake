# libWyEncrypt.so exports the fifteen flat functions and the nine Java-host methods, nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/DynamicSymbols.cmake)
zy_dynamic_symbols(${LIB} exported)
set(prefix Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_)
set(expected GetDbCredentials SetDbCredentials GenerateSessionKey EncryptDataBlobText EncryptDataBlobBinary
    DecryptDataBlobText DecryptDataBlobBinary EncryptTextBase64 DecryptTextBase64 EncryptBinaryBase64
    DecryptBinaryBase64 GetSessionKey SetSessionKey EncryptBinaryBase64Vb DecryptBinaryBase64Vb)
foreach(m GetDbCredentials EncryptDataBlobText EncryptDataBlobBinary DecryptDataBlobText DecryptDataBlobBinary
          EncryptTextBase64 DecryptTextBase64 EncryptBinaryBase64 DecryptBinaryBase64)
  list(APPEND expected ${prefix}${m})
endforeach()
list(SORT expected)
if(NOT expected STREQUAL exported)
  message(FATAL_ERROR "exports differ\nexpected: ${expected}\nexported: ${exported}")
endif()
