# Windows side (i686, mingw-w64): the stub and the Windows tools, statically linked and
# size-minded, and the Windows tests, which CTest runs under Wine.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(MELVOX_WIN_FLAGS -Os -ffunction-sections -fdata-sections -Wall -Wextra)
# comctl32 is no KnownDLL: it is loaded at run time (LoadCommonControls), never imported.
set(MELVOX_WIN_LIBS ZLIB::ZLIB gdi32 user32 kernel32 advapi32 shell32 ole32 version wininet psapi)
add_compile_definitions(WINVER=0x0601 _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# The program's code is built without exceptions and unwind tables: errors travel as return
# values, and what would throw ends the run (src/startup/StubRuntime_win.cpp). One program
# is one thread, so function-local statics need no guard. The objects carry both machine code
# and link-time-optimisation code: the stub programs link with LTO (a fifth smaller),
# tools and tests link the machine code as before.
set(MELVOX_STUB_FLAGS -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables
                      -fno-threadsafe-statics -fno-rtti -flto -ffat-lto-objects)
# GCC 12 stops with an internal compiler error (binds_to_current_def_p) when it splits
# this program into partitions; one partition links, and the program is small.
set(MELVOX_STUB_LINK -flto -flto-partition=one -Os -fuse-linker-plugin)
melvox_layer_libraries(PREFIX melvox_win PORTABLE_ONLY OFF OPTIONS ${MELVOX_WIN_FLAGS} ${MELVOX_STUB_FLAGS}
                       LIBS ${MELVOX_WIN_LIBS})
# libdeflate's decompressor, from its source (third_party/libdeflate; Debian has no
# libdeflate for mingw): the extraction inflates entries held whole with it
# (src/package/WholeInflate_win.cpp).
set(MELVOX_LIBDEFLATE "${CMAKE_SOURCE_DIR}/third_party/libdeflate")
add_library(melvox_libdeflate_decompress STATIC
  "${MELVOX_LIBDEFLATE}/lib/deflate_decompress.c" "${MELVOX_LIBDEFLATE}/lib/zlib_decompress.c"
  "${MELVOX_LIBDEFLATE}/lib/adler32.c" "${MELVOX_LIBDEFLATE}/lib/utils.c"
  "${MELVOX_LIBDEFLATE}/lib/x86/cpu_features.c")
target_include_directories(melvox_libdeflate_decompress PUBLIC "${MELVOX_LIBDEFLATE}")
target_compile_options(melvox_libdeflate_decompress PRIVATE -Os -ffunction-sections -fdata-sections)
target_link_libraries(melvox_win_package PUBLIC melvox_libdeflate_decompress)
# The builder's own code (src/builder/), for melvox-pack.exe only; it runs in the tools,
# never in the stub, so it keeps exceptions throughout.
file(GLOB MELVOX_BUILDER_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/builder/*.cpp")
add_library(melvox_builder STATIC ${MELVOX_BUILDER_SOURCES})
target_compile_options(melvox_builder PRIVATE ${MELVOX_WIN_FLAGS} -fexceptions)
target_link_libraries(melvox_builder PUBLIC melvox_win)

# Programs other than the stub link the objects' machine code: the linker plugin would mix
# the LTO copies of inline functions with theirs and fail on duplicates.
set(MELVOX_WIN_LINK -static -static-libgcc -static-libstdc++ -Wl,--gc-sections -s -fno-use-linker-plugin)

# melvox_win_program(name WIN32|CONSOLE sources...): a statically linked Windows program in out/bin.
function(melvox_win_program name kind)
  if(kind STREQUAL "WIN32")
    add_executable(${name} WIN32 ${ARGN})
  else()
    add_executable(${name} ${ARGN})
  endif()
  target_compile_options(${name} PRIVATE ${MELVOX_WIN_FLAGS})
  target_link_options(${name} PRIVATE ${MELVOX_WIN_LINK})
  target_link_libraries(${name} PRIVATE melvox_win)
endfunction()

# melvox_load_config(target): the image's load configuration (LoadConfig_win.cpp) is kept
# by the linker and named in the image's directory.
function(melvox_load_config name)
  target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/res/LoadConfig_win.cpp")
  target_link_options(${name} PRIVATE -Wl,--undefined=__load_config_used)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/scripts/pe_load_config.py" "$<TARGET_FILE:${name}>"
    VERBATIM)
endfunction()

# melvox_stub_program(name sources...): a stub program, with the stub's runtime and flags.
function(melvox_stub_program name)
  melvox_win_program(${name} WIN32 ${ARGN} "${CMAKE_SOURCE_DIR}/src/startup/StubRuntime_win.cpp"
                     "${CMAKE_SOURCE_DIR}/src/res/stub.rc")
  target_compile_options(${name} PRIVATE ${MELVOX_STUB_FLAGS})
  target_link_options(${name} PRIVATE ${MELVOX_STUB_LINK})
  melvox_load_config(${name})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/scripts/pe_move_header.py" "$<TARGET_FILE:${name}>"
    VERBATIM)
endfunction()

# The stub: its PE header moves to 0x100 after linking, to free 0xF8..0xFF for the
# package-end field.
melvox_stub_program(melvox-stub "${CMAKE_SOURCE_DIR}/src/startup/StubProgram_win.cpp")
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/res/stub.rc" PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/src/res/stub.manifest;${CMAKE_SOURCE_DIR}/src/res/melvox.ico")

file(GLOB MELVOX_TOOL_DIRS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tools/*" "${CMAKE_SOURCE_DIR}/examples/*")
foreach(dir ${MELVOX_TOOL_DIRS})
  if(EXISTS "${dir}/windows.cmake")
    include("${dir}/windows.cmake")
  endif()
endforeach()

# GoogleTest from Debian's sources, built for this target.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")
# Windows unit tests: one console binary of every tests/win/*_test.cpp; a test whose
# file name ends in _gui_test.cpp drives windows and so never runs beside another.
file(GLOB MELVOX_WIN_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/win/*_test.cpp")
foreach(f ${MELVOX_WIN_TESTS})
  get_filename_component(name "${f}" NAME_WE)
  add_executable(${name} "${f}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${MELVOX_TEST_BIN}")
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -fno-use-linker-plugin)
  target_link_libraries(${name} PRIVATE melvox_win gtest_main)
  target_compile_definitions(${name} PRIVATE MELVOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME "win.${name}" COMMAND ${name})
  set_tests_properties("win.${name}" PROPERTIES ENVIRONMENT "MELVOX_OUT=${MELVOX_OUT}" TIMEOUT 300)
  if(name MATCHES "_gui_test$")
    set_tests_properties("win.${name}" PROPERTIES RESOURCE_LOCK wine-desktop)
  endif()
endforeach()
