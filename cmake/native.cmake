# Native side: the portable core, the package builder, native tests and fuzzers,
# the end-to-end scenarios; and the Windows side as a second build driven from here.
include(ExternalProject)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)

melvox_layer_libraries(PREFIX melvox_core PORTABLE_ONLY ON OPTIONS -Wall -Wextra LIBS ZLIB::ZLIB OpenSSL::Crypto)
# The builder's own code (src/builder/): above every layer, linked by melvox-pack and the
# tests, never by the stub.
file(GLOB MELVOX_BUILDER_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/builder/*.cpp")
add_library(melvox_builder STATIC ${MELVOX_BUILDER_SOURCES})
target_compile_options(melvox_builder PRIVATE -Wall -Wextra)
target_link_libraries(melvox_builder PUBLIC melvox_core)
# The Linux builder deflates with libdeflate (smaller and faster, the same zlib format);
# without it, with zlib like the Windows builder.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(LIBDEFLATE_LIBRARY deflate)
if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
  target_include_directories(melvox_builder PUBLIC "${LIBDEFLATE_INCLUDE_DIR}")
  target_link_libraries(melvox_builder PUBLIC "${LIBDEFLATE_LIBRARY}")
  target_compile_definitions(melvox_builder PUBLIC MELVOX_HAVE_LIBDEFLATE=1)
else()
  message(WARNING "libdeflate not found (Debian: libdeflate-dev): melvox-pack deflates with zlib")
endif()

# Native tools (tools/<name>/*.cpp, files ending in _win.cpp left out).
file(GLOB MELVOX_TOOL_DIRS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tools/*")
foreach(dir ${MELVOX_TOOL_DIRS})
  if(EXISTS "${dir}/native.cmake")
    include("${dir}/native.cmake")
  endif()
endforeach()

# Native unit tests: one binary of every tests/native/*_test.cpp.
file(GLOB MELVOX_NATIVE_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/native/*_test.cpp")
if(MELVOX_NATIVE_TESTS)
  add_executable(native_tests ${MELVOX_NATIVE_TESTS})
  set_target_properties(native_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${MELVOX_TEST_BIN}")
  target_link_libraries(native_tests PRIVATE melvox_builder melvox_core GTest::gtest_main Threads::Threads)
  target_compile_definitions(native_tests PRIVATE MELVOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                 MELVOX_PACK="$<TARGET_FILE:melvox-pack>")
  add_dependencies(native_tests melvox-pack)
  include(GoogleTest)
  gtest_discover_tests(native_tests DISCOVERY_TIMEOUT 30 TEST_PREFIX "native.")
endif()

# Fuzz targets (libFuzzer, clang): built when clang is there; each runs briefly as a test.
find_program(CLANGXX clang++)
set(MELVOX_FUZZ_RUNS 50000 CACHE STRING "How many inputs each fuzz target tries in a test run")
file(GLOB MELVOX_FUZZERS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp")
if(CLANGXX AND MELVOX_FUZZERS)
  ExternalProject_Add(fuzz
    SOURCE_DIR "${CMAKE_SOURCE_DIR}/tests/fuzz"
    BINARY_DIR "${MELVOX_OUT}/build-fuzz"
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_C_COMPILER=clang
               -DMELVOX_ROOT=${CMAKE_SOURCE_DIR} -DMELVOX_TEST_BIN=${MELVOX_TEST_BIN}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo
    BUILD_ALWAYS 1
    INSTALL_COMMAND "")
  foreach(f ${MELVOX_FUZZERS})
    get_filename_component(name "${f}" NAME_WE)
    # The same inputs every run: the seeds kept with the sources and a fixed seed.
    add_test(NAME "fuzz.${name}"
      COMMAND bash "${CMAKE_SOURCE_DIR}/tests/fuzz/run-seeded.sh" "${MELVOX_TEST_BIN}/${name}"
              "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name}" ${MELVOX_FUZZ_RUNS}
              "${MELVOX_OUT}/fuzz-findings/${name}")
  endforeach()
endif()

# The Windows side, cross-compiled with mingw-w64; its tests join this CTest run.
ExternalProject_Add(win
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${MELVOX_OUT}/build-win"
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DMELVOX_OUT=${MELVOX_OUT} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  BUILD_ALWAYS 1
  INSTALL_COMMAND "")
file(WRITE "${CMAKE_BINARY_DIR}/win-tests.cmake" "subdirs(\"${MELVOX_OUT}/build-win\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/win-tests.cmake")

# End-to-end scenarios: each tests/e2e/*.py runs the real programs under Wine.
file(GLOB MELVOX_E2E CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py")
foreach(f ${MELVOX_E2E})
  get_filename_component(name "${f}" NAME_WE)
  add_test(NAME "e2e.${name}" COMMAND ${Python3_EXECUTABLE} "${f}")
  set_tests_properties("e2e.${name}" PROPERTIES
    ENVIRONMENT "MELVOX_OUT=${MELVOX_OUT};MELVOX_ROOT=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600 RESOURCE_LOCK wine-desktop)
endforeach()

# The fleet simulation of tests/bench/bench_fleet.py: the agent's probe rules as they are.
add_executable(fleet_sim "${CMAKE_SOURCE_DIR}/tests/bench/fleet_sim.cpp")
set_target_properties(fleet_sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${MELVOX_TEST_BIN}")
target_link_libraries(fleet_sim PRIVATE melvox_core)
target_compile_options(fleet_sim PRIVATE -Wall -Wextra)
