# The install: `cmake --install <build> --prefix <dir>` lays out
#   <dir>/program/      the program's folder as it runs: PelvastExportZem12, libzyplatform.so, the backup
#                       templates, its event texts and JovExport/ (the program writes Backups/ and logs/ beside itself)
#   <dir>/bin/          the tools: zymachine, perfdump and the testbed's make-server, make-messages,
#                       serve-messages, change-publisher
#   <dir>/lib/          the libraries, the catalogues they read beside themselves, the foundation's static
#                       libraries, and lib/pkgconfig/<library>.pc (lib/ is CMAKE_INSTALL_LIBDIR, which a
#                       packager may name otherwise: lib/x86_64-linux-gnu)
#   <dir>/include/zy/   the public headers (generated ones included), named as the sources include them
#                       ("directory/vrel_record.h"), except that a library's rooms are not seen
#                       ("messaging/store/zyjovkelpmailbox.h" installs as "messaging/zyjovkelpmailbox.h")
# The programs find the libraries through their run path ($ORIGIN/../lib, $ORIGIN/../../lib), so the
# tree works wherever it is put. It is an old-style run path (DT_RPATH), which the loader follows for
# the libraries' own dependencies too: an installed library carries no run path of its own (one in the
# system's folder needs none). The .pc files give no run path either, since a program built against
# the tree is its packager's to place. A library joins with one line: zy_install_library (at the end
# of the top-level CMakeLists.txt).
set(ZY_INSTALL_INCLUDE include/zy)
set(ZY_INSTALL_LIB ${CMAKE_INSTALL_LIBDIR})
# The prefix as the .pc files find it from their own folder (<lib>/pkgconfig), so that the tree may move.
# The library folder as a folder one (bin/) or two (program/JovExport/) levels below the prefix sees it.
if(IS_ABSOLUTE "${ZY_INSTALL_LIB}")
  set(ZY_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ZY_LIB_FROM_BIN "${ZY_INSTALL_LIB}")
  set(ZY_LIB_FROM_SECOND "${ZY_INSTALL_LIB}")
else()
  file(RELATIVE_PATH ZY_PC_UP /zy/${ZY_INSTALL_LIB}/pkgconfig /zy)
  string(REGEX REPLACE "/$" "" ZY_PC_UP "${ZY_PC_UP}")
  set(ZY_PC_PREFIX "\${pcfiledir}/${ZY_PC_UP}")
  set(ZY_LIB_FROM_BIN "../${ZY_INSTALL_LIB}")
  set(ZY_LIB_FROM_SECOND "../../${ZY_INSTALL_LIB}")
endif()
set(ZY_PC_DIR ${PROJECT_BINARY_DIR}/pkgconfig)
set(ZY_PC_VERSION 1.0)

# Writes <name>.pc into the build's pkgconfig folder and installs it. The file finds the tree from its
# own place (${pcfiledir}), so the tree may move. An optional fifth argument names the packages the
# library links privately (Requires.private), which a static link or a check of the tree needs.
function(zy_install_pc name description requires libs)
  set(ZY_PC_NAME ${name})
  set(ZY_PC_DESCRIPTION ${description})
  set(ZY_PC_REQUIRES ${requires})
  set(ZY_PC_LIBS ${libs})
  set(ZY_PC_PRIVATE "")
  if(ARGC GREATER 4 AND NOT "${ARGV4}" STREQUAL "")
    set(ZY_PC_PRIVATE "Requires.private: ${ARGV4}\n")
  endif()
  if(IS_ABSOLUTE "${ZY_INSTALL_LIB}")
    set(ZY_PC_LIBDIR "${ZY_INSTALL_LIB}")
  else()
    set(ZY_PC_LIBDIR "\${prefix}/${ZY_INSTALL_LIB}")
  endif()
  set(text [=[prefix=@ZY_PC_PREFIX@
libdir=@ZY_PC_LIBDIR@
includedir=${prefix}/@ZY_INSTALL_INCLUDE@

Name: @ZY_PC_NAME@
Description: @ZY_PC_DESCRIPTION@
Version: @ZY_PC_VERSION@
Requires: @ZY_PC_REQUIRES@
@ZY_PC_PRIVATE@Cflags: -I${includedir} -std=c++20
Libs: -L${libdir} @ZY_PC_LIBS@
]=])
  string(CONFIGURE "${text}" text @ONLY)
  file(GENERATE OUTPUT ${ZY_PC_DIR}/${name}.pc CONTENT "${text}")
  install(FILES ${ZY_PC_DIR}/${name}.pc DESTINATION ${ZY_INSTALL_LIB}/pkgconfig)
endfunction()

# Installs the headers `entries` (paths from the source root, globs allowed) and every header of the
# project they include, followed at install time so that generated headers are read once they exist.
# The headers of the rooms in ZY_INSTALL_ROOMS land in their library's folder (cmake/ZyInstallHeaders.cmake).
function(zy_install_headers)
  set(entries "")
  foreach(pattern ${ARGN})
    file(GLOB found RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${pattern})
    if(NOT found)
      set(found ${pattern})  # a generated header, there at install time
    endif()
    list(APPEND entries ${found})
  endforeach()
  install(CODE "
    include(\"${PROJECT_SOURCE_DIR}/cmake/ZyInstallHeaders.cmake\")
    zy_copy_header_closure(\"${PROJECT_SOURCE_DIR}\" \"${PROJECT_BINARY_DIR}/generated\"
                           \"${PROJECT_BINARY_DIR}/installed_headers\"
                           \"\${CMAKE_INSTALL_PREFIX}/${ZY_INSTALL_INCLUDE}\" \"${entries}\" \"${ZY_INSTALL_ROOMS}\")")
endfunction()

# A shared library into `folder`, without a run path: CMake's own install keeps what the link options
# gave (the sanitizer runtime's folder), so the run path goes whole once it is installed.
function(zy_install_shared_library target folder)
  install(TARGETS ${target} LIBRARY DESTINATION ${folder})
  if(IS_ABSOLUTE "${folder}")
    set(installed "\$ENV{DESTDIR}${folder}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/$<TARGET_FILE_NAME:${target}>")
  endif()
  install(CODE "file(RPATH_REMOVE FILE \"${installed}\")")
endfunction()

# zy_install_library(<target> DESCRIPTION <text> HEADERS <entry headers...> [REQUIRES <.pc names...>]
#                    [REQUIRES_PRIVATE <.pc names...>])
# The shared library into lib/, its entry headers with what they include, and <target>.pc, which
# requires the foundation (zycommon) and the libraries named, and names those it links privately.
function(zy_install_library target)
  cmake_parse_arguments(L "" "DESCRIPTION" "HEADERS;REQUIRES;REQUIRES_PRIVATE" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  zy_install_shared_library(${target} ${ZY_INSTALL_LIB})
  zy_install_headers(${L_HEADERS})
  set(requires zycommon ${L_REQUIRES})
  string(REPLACE ";" ", " requires "${requires}")
  string(REPLACE ";" ", " private "${L_REQUIRES_PRIVATE}")
  zy_install_pc(${target} "${L_DESCRIPTION}" "${requires}" "-l$<TARGET_FILE_BASE_NAME:${target}>" "${private}")
endfunction()

# Files the libraries read beside themselves (catalogues, message texts), from the stage.
function(zy_install_library_files)
  foreach(f ${ARGN})
    install(FILES ${ZY_STAGE_DIR}/bin/${f} DESTINATION ${ZY_INSTALL_LIB} OPTIONAL)
  endforeach()
endfunction()

# The platform and the foundation: every library's headers stand on theirs. The foundation is static
# (each module has its own copy of its state), so a program that uses its classes links it too.
function(zy_install_base)
  zy_install_shared_library(zyplatform ${ZY_INSTALL_LIB})
  zy_install_shared_library(zyplatform program)
  file(GLOB platform_headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/*/*.h)
  list(FILTER platform_headers EXCLUDE REGEX "^platform/tests/")
  zy_install_headers(${platform_headers} common/*.h support/*.h)
  install(TARGETS zy_common zy_support ARCHIVE DESTINATION ${ZY_INSTALL_LIB})
  zy_install_pc(zyplatform "The platform layer: registry, event log, database client, Jet files, crypto" "" "-lzyplatform")
  zy_install_pc(zycommon "The foundation library (static), over the platform" "zyplatform, sqlite3, libdw"
                "-lzy_common -lzy_support -ldl")
endfunction()

# An installed program's run path as DT_RPATH (see the top of this file).
function(zy_program_rpath_for_its_libraries target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS "LINKER:--disable-new-dtags")
endfunction()

# The program's folder and the tools.
function(zy_install_programs)
  if(TARGET PelvastExportZem12)
    zy_program_rpath_for_its_libraries(PelvastExportZem12)
    install(TARGETS PelvastExportZem12 RUNTIME DESTINATION program)
    install(FILES ${ZY_STAGE_DIR}/bin/emptydb.mdb ${ZY_STAGE_DIR}/bin/EmptyMessages.mdb
                  ${ZY_STAGE_DIR}/bin/EVT_PELVASTBackup.dll DESTINATION program OPTIONAL)
  endif()
  # The message export program in its folder beside the program: it finds the libraries in lib/, and
  # loads the credential store by name from its own folder, where a link stands for it.
  if(TARGET JovExport)
    if(IS_ABSOLUTE "${ZY_LIB_FROM_SECOND}")
      set_target_properties(JovExport PROPERTIES INSTALL_RPATH "${ZY_LIB_FROM_SECOND}")
    else()
      set_target_properties(JovExport PROPERTIES INSTALL_RPATH "$ORIGIN/${ZY_LIB_FROM_SECOND}")
    endif()
    zy_program_rpath_for_its_libraries(JovExport)
    install(TARGETS JovExport RUNTIME DESTINATION program/JovExport)
    install(PROGRAMS ${ZY_STAGE_DIR}/bin/JovExport/CallExport.sh DESTINATION program/JovExport)
    install(CODE "file(CREATE_LINK ${ZY_LIB_FROM_SECOND}/$<TARGET_FILE_NAME:WyEncrypt>
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/program/JovExport/$<TARGET_FILE_NAME:WyEncrypt>\" SYMBOLIC)")
  endif()
  foreach(tool zymachine perfdump make-server make-messages serve-messages)
    if(TARGET ${tool})
      zy_program_rpath_for_its_libraries(${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION bin)
    endif()
  endforeach()
  install(PROGRAMS ${ZY_STAGE_DIR}/bin/change-publisher DESTINATION bin OPTIONAL)
  # The tools name result codes through the result-code library, which code loads from its own module's
  # folder.
  if(TARGET QeResultCodes)
    install(CODE "file(CREATE_LINK ${ZY_LIB_FROM_BIN}/$<TARGET_FILE_NAME:QeResultCodes>
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:QeResultCodes>\" SYMBOLIC)")
  endif()
endfunction()
