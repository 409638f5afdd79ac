# Include folders by layer. Every include names its path from the repository root
# ("platform/os/registry.h"), yet a target sees only the folders it may use: those of its own layer
# and those of the targets it links. A layer's folder in the build tree holds one link, named like
# the layer, to its sources; the platform's public folder instead links its public headers one by
# one, so that the headers under a room's internal/ are seen only inside the platform.
#
# New code needs nothing: every target gets its own layer's folder from its directory, and every
# library hands its layer's folder on to what links it (zy_publish_layer_includes, at the end).
set(ZY_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)

# <out> = a folder holding the link <layer> -> the layer's sources.
function(zy_layer_view layer out)
  set(view ${ZY_INCLUDE_ROOT}/${layer})
  if(NOT EXISTS ${view}/${layer})
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${view}/${layer} SYMBOLIC)
  endif()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# <out> = a folder holding links to the platform's public headers, platform/<room>/<name>.h.
function(zy_platform_public_view out)
  set(view ${ZY_INCLUDE_ROOT}/platform_public)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/*/*.h)
  list(FILTER headers EXCLUDE REGEX "^platform/tests/")
  # Built afresh, so that a header moved to internal/ leaves it.
  file(REMOVE_RECURSE ${view})
  foreach(h ${headers})
    get_filename_component(dir ${view}/${h} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${h} ${view}/${h} SYMBOLIC)
  endforeach()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# The library targets defined in <dir> and below.
function(zy_library_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(libs "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC|SHARED|MODULE|INTERFACE)_LIBRARY$")
      list(APPEND libs ${t})
    endif()
  endforeach()
  foreach(sub ${subs})
    zy_library_targets(${sub} sub_libs)
    list(APPEND libs ${sub_libs})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Each library of a layer other than the platform (which says for itself what it shows) gives
# what links it the layer's folder.
function(zy_publish_layer_includes)
  foreach(layer ${ARGN})
    if(layer STREQUAL "platform" OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${layer}/CMakeLists.txt)
      continue()
    endif()
    zy_layer_view(${layer} view)
    zy_library_targets(${PROJECT_SOURCE_DIR}/${layer} libs)
    foreach(t ${libs})
      target_include_directories(${t} INTERFACE ${view})
    endforeach()
  endforeach()
endfunction()
