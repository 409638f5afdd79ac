# Java-host exports. Test-side Java classes declare the native methods with their exact class, name
# and signature; `javac -h` writes the C headers that the exports include, so an export whose
# signature does not match its declaration fails the build. A Java driver run by CTest calls them.
set(ZY_JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "The JDK the Java-host exports are built against")
set(JAVA_HOME ${ZY_JAVA_HOME})
set(ENV{JAVA_HOME} ${ZY_JAVA_HOME})
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
find_package(JNI REQUIRED)

set(ZY_JAVA_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/java)

# zy_java_classes(<name> SOURCES <files.java...>)
# Compiles the classes (with the shared test support) into <bin>/java/<name>/classes and the JNI
# headers of their native methods into <bin>/java/<name>/include.
function(zy_java_classes name)
  cmake_parse_arguments(J "" "" "SOURCES" ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/java/${name})
  file(GLOB support ${ZY_JAVA_SUPPORT_DIR}/zy/test/*.java)
  set(sources "")
  foreach(s ${J_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${out}/classes.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}/classes ${out}/include
    COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -d ${out}/classes -h ${out}/include
            ${sources} ${support}
    COMMAND ${CMAKE_COMMAND} -E touch ${out}/classes.stamp
    DEPENDS ${sources} ${support}
    COMMENT "Compiling the Java classes of ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${out}/classes.stamp)
  set_target_properties(${name} PROPERTIES ZY_JAVA_OUT ${out})
endfunction()

# zy_java_natives(<library target> <java classes name>): the library's exports include the headers
# that javac wrote for those classes.
function(zy_java_natives target classes)
  get_target_property(out ${classes} ZY_JAVA_OUT)
  add_dependencies(${target} ${classes})
  target_include_directories(${target} PRIVATE ${out}/include ${JNI_INCLUDE_DIRS})
endfunction()

# zy_add_java_test(<name> CLASSES <java classes name> MAIN <class> LIBS <native library targets...>)
# The driver prints "N passed, N failed" and exits non-zero on a failure. Native libraries load from
# the stage's bin folder, as an installed host would find them.
function(zy_add_java_test name)
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(J "" "CLASSES;MAIN" "LIBS" ${ARGN})  # LIBS: built by the same tree
  get_target_property(out ${J_CLASSES} ZY_JAVA_OUT)
  set(env "ZY_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(ZY_SANITIZE)
    # The JVM is not instrumented: the sanitizer runtime must come first, and the JVM's own use of
    # SIGSEGV and its never-freed start-up allocations are not ours to report.
    list(APPEND env "LD_PRELOAD=${ZY_SANITIZER_RUNTIME}"
         "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0")
  endif()
  add_test(NAME ${name}
           COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${ZY_STAGE_DIR}/bin
                   -cp ${out}/classes ${J_MAIN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 120
                       FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed")
endfunction()
