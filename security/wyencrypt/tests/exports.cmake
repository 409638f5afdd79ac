# libWyEncrypt.so exports the fifteen flat functions and the nine Java-host methods, nothing else.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TtDdBbRrWwVvi] [^\n]+" lines "${out}")
set(exported)
foreach(l IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ . " "" name "${l}")
  list(APPEND exported ${name})
endforeach()
set(prefix Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_)
set(expected GetDbCredentials SetDbCredentials GenerateSessionKey EncryptDataBlobText EncryptDataBlobBinary
    DecryptDataBlobText DecryptDataBlobBinary EncryptTextBase64 DecryptTextBase64 EncryptBinaryBase64
    DecryptBinaryBase64 GetSessionKey SetSessionKey EncryptBinaryBase64Vb DecryptBinaryBase64Vb)
foreach(m GetDbCredentials EncryptDataBlobText EncryptDataBlobBinary DecryptDataBlobText DecryptDataBlobBinary
          EncryptTextBase64 DecryptTextBase64 EncryptBinaryBase64 DecryptBinaryBase64)
  list(APPEND expected ${prefix}${m})
endforeach()
list(SORT expected)
list(SORT exported)
if(NOT expected STREQUAL exported)
  message(FATAL_ERROR "exports differ\nexpected: ${expected}\nexported: ${exported}")
endif()
