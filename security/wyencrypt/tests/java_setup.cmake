# A machine root for the Java driver, made with the admin tool: a data key, the login
# javauser / J4va!pw, and the account the tests run as allowed.
# cmake -DZYMACHINE=<zymachine> -DROOT=<folder> -P java_setup.cmake
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT})
file(WRITE ${ROOT}/password.txt "J4va!pw\n")
execute_process(COMMAND id -un OUTPUT_VARIABLE me OUTPUT_STRIP_TRAILING_WHITESPACE)
set(key "HKLM\\Software\\Quorvel Systems\\Quorvel Orvane\\WyEncrypt")
foreach(step "reg;add;${key};/v;AllowedAccounts;/t;REG_MULTI_SZ;/d;${me};/f" "datakey;generate" "login;set;javauser")
  execute_process(COMMAND ${ZYMACHINE} --root ${ROOT} ${step} INPUT_FILE ${ROOT}/password.txt RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zymachine ${step} failed (${rc})")
  endif()
endforeach()
file(REMOVE ${ROOT}/password.txt)
