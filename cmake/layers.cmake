# The program's folders as layers, one static library each, bottom up. A folder sees
# only its own headers and those of the layers below it: each library compiles against
# an include folder of links to exactly those folders, so "#include "startup/..."" in
# src/ui/ does not build. Tools and tests use the whole tree through the umbrella target.
set(MELVOX_LAYERS support package ui net env language setup agent startup)
set(MELVOX_DEPS_support "")
set(MELVOX_DEPS_package support)
set(MELVOX_DEPS_ui support)
set(MELVOX_DEPS_net support)
set(MELVOX_DEPS_env support)
set(MELVOX_DEPS_language package ui)
set(MELVOX_DEPS_setup env language net)
set(MELVOX_DEPS_agent setup)
set(MELVOX_DEPS_startup agent)

# The layer and every layer below it.
function(melvox_layer_closure layer out)
  set(seen ${layer})
  foreach(dep ${MELVOX_DEPS_${layer}})
    melvox_layer_closure(${dep} below)
    list(APPEND seen ${below})
  endforeach()
  list(REMOVE_DUPLICATES seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# melvox_layer_libraries(PREFIX <p> PORTABLE_ONLY <bool> OPTIONS <compile options...>
#                        LIBS <libraries every layer links>)
# Makes <p>_<layer> for each layer and <p>, which is the top layer plus the src/ include
# path for tools and tests.
function(melvox_layer_libraries)
  cmake_parse_arguments(L "" "PREFIX;PORTABLE_ONLY" "OPTIONS;LIBS" ${ARGN})
  foreach(layer ${MELVOX_LAYERS})
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp")
    if(L_PORTABLE_ONLY)
      list(FILTER srcs EXCLUDE REGEX "_win\\.cpp$")
    else()
      # The Linux side's own backends (OpenSSL); Windows has CNG in a _win.cpp.
      list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
    endif()
    # Program entries and the stub's runtime are linked into their programs, not into the
    # library.
    list(FILTER srcs EXCLUDE REGEX "(Program|Runtime)_win\\.cpp$")
    set(view "${CMAKE_BINARY_DIR}/layers/${L_PREFIX}/${layer}")
    file(REMOVE_RECURSE "${view}")
    file(MAKE_DIRECTORY "${view}")
    melvox_layer_closure(${layer} visible)
    foreach(v ${visible})
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${v}" "${view}/${v}" SYMBOLIC)
    endforeach()
    set(lib ${L_PREFIX}_${layer})
    if(srcs)
      add_library(${lib} STATIC ${srcs})
      target_include_directories(${lib} PRIVATE "${view}")
      target_compile_options(${lib} PRIVATE ${L_OPTIONS})
      target_link_libraries(${lib} PUBLIC ${L_LIBS})
      set(kind PUBLIC)
    else()
      add_library(${lib} INTERFACE)
      set(kind INTERFACE)
    endif()
    foreach(dep ${MELVOX_DEPS_${layer}})
      target_link_libraries(${lib} ${kind} ${L_PREFIX}_${dep})
    endforeach()
  endforeach()
  add_library(${L_PREFIX} INTERFACE)
  target_include_directories(${L_PREFIX} INTERFACE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${L_PREFIX} INTERFACE ${L_PREFIX}_startup)
endfunction()
