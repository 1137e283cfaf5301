# Shared build rules: warnings, sanitizers, module libraries and their test suites.

function(lumbra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12 reports -Wrestrict inside std::string's operator+ at -O3 (GCC bug
  # 105651), a false positive that would fail a packager's Release build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(LUMBRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(LUMBRA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # g++'s sanitizer instrumentation makes -Wmaybe-uninitialized fire inside
    # the standard library (<regex>, std::string); the ordinary builds keep
    # the warning, so nothing goes unchecked.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
    # Each program carries the leak suppressions of system libraries (cmake/lsan-suppressions.txt) in
    # its default options, so every way of running it uses them, not only the ctest run.
    get_target_property(target_type ${target} TYPE)
    if(target_type STREQUAL "EXECUTABLE")
      set(defaults "${CMAKE_BINARY_DIR}/generated/LumbraSanitizerDefaults.cpp")
      set(LUMBRA_LSAN_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt")
      configure_file("${CMAKE_SOURCE_DIR}/cmake/LumbraSanitizerDefaults.cpp.in" "${defaults}" @ONLY)
      target_sources(${target} PRIVATE "${defaults}")
    endif()
  endif()
  if(LUMBRA_FUZZ)
    # Everything is instrumented for the fuzz targets; the other programs link the sanitizer runtimes.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# lumbra_module(Name DEPS ... [EXCLUDE file ...]): a static library from every
# .cpp below Sources/Name, with Sources/ and the generated folder on the include path.
function(lumbra_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Sources/${name}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/Sources/${name}/${excluded}$")
  endforeach()
  if(NOT sources)
    set(stub "${CMAKE_BINARY_DIR}/generated/${name}Module.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet.\n")
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/Sources" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  lumbra_warnings(${name})
endfunction()

# One GoogleTest executable per module, from every .cpp below Tests/Name.
# LOOP_TESTS: a --gtest_filter pattern of the tests that bind loop devices or
# count on one staying unbound; ctest runs those one at a time (RESOURCE_LOCK
# loop-devices), so that no test takes the loop another expects free.
function(lumbra_test_suite name)
  cmake_parse_arguments(SUITE "" "LOOP_TESTS" "" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tests/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name}Tests ${sources})
  target_link_libraries(${name}Tests PRIVATE LumbraCLI ${name} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}Tests PRIVATE "${CMAKE_SOURCE_DIR}/Tests")
  target_compile_definitions(${name}Tests PRIVATE
    LUMBRA_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/Tests/Data"
    LUMBRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  lumbra_warnings(${name}Tests)
  if(SUITE_LOOP_TESTS)
    gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${SUITE_LOOP_TESTS}" PROPERTIES TIMEOUT 600)
    gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${SUITE_LOOP_TESTS}"
                         PROPERTIES TIMEOUT 600 RESOURCE_LOCK loop-devices)
  else()
    gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()
