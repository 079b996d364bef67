# vk_library(NAME <target> SOURCES <files...> [DEPS <targets...>] [PUBLIC_INCLUDE <dir>])
# A library target whose public headers are included as "<dir>/<header>" from
# the project root (for example "utility/Mutex.h").
function(vk_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${A_NAME} STATIC ${A_SOURCES})
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# vk_test_code(<target>): test code (test binaries, their mocks and support
# libraries) is compiled with -O1 in the optimised builds, and without
# optimisation under the sanitizers: it makes up most of the compile time,
# its speed matters little, and instrumenting its template-heavy files with
# optimisation took twice as long. The code under test keeps the build's own
# optimisation. Under the sanitizers the test code is instrumented like the
# code under test: templates and inline functions of the project that a test
# instantiates (checked conversions, sequence locks) are compiled into the
# test's own objects, and the linker may keep that copy.
function(vk_test_code target)
  if(SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endif()
endfunction()

# vk_test(NAME <binary> SOURCES <files...> [DEPS <targets...>] [TIMEOUT <s>])
# One Google Test binary per library. Each test case runs as its own CTest
# test, in its own temporary HOME and configuration/variable-data folders
# (see testsupport/), with real-time scheduling forced off, and a time-out of
# 120 s unless TIMEOUT says otherwise. Each test carries its binary's name as
# a label, so `ctest -L` can run one library's tests.
function(vk_test)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  if(VK_UNITY_TESTS)
    # Four test files compile as one: most of a test file's time went into
    # the same headers and gmock instantiations as its neighbours'. Files
    # whose file-local helpers clash with a neighbour's compile alone
    # (VK_UNITY_TESTS_ALONE). In a unity file the fixtures in anonymous
    # namespaces are no longer in the main file, which GCC warns about.
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
    target_compile_options(${A_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    foreach(_source IN LISTS A_SOURCES)
      get_filename_component(_path ${_source} ABSOLUTE)
      file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_path})
      if(_relative IN_LIST VK_UNITY_TESTS_ALONE)
        set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} vktest_main GTest::gmock GTest::gtest)
  vk_test_code(${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${A_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VK_FORCE_SCHED_OTHER=1" TIMEOUT ${A_TIMEOUT} LABELS ${A_NAME})
endfunction()

# vk_link_time_optimised(<target>): links the program with link-time
# optimisation where the build has it (VK_LTO_ACTIVE, top-level file).
function(vk_link_time_optimised target)
  if(VK_LTO_ACTIVE)
    target_link_options(${target} PRIVATE -flto=auto -fuse-ld=bfd)
  endif()
endfunction()

# vk_bench(NAME <binary> SOURCES <files...> [DEPS <targets...>])
function(vk_bench)
  if(NOT VK_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# vk_component(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>]
#              [TEST_TIMEOUT <s>])
# The usual component directory: every *.cpp in the directory forms the
# library <target>; every *.cpp in tests/ forms the test binary
# <target>_tests. New files are picked up at the next build.
function(vk_component)
  cmake_parse_arguments(A "" "NAME;TEST_TIMEOUT" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  vk_library(NAME ${A_NAME} SOURCES ${_src} DEPS ${A_DEPS})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(_tests)
    vk_test(NAME ${A_NAME}_tests SOURCES ${_tests} DEPS ${A_NAME} ${A_TEST_DEPS} TIMEOUT ${A_TEST_TIMEOUT})
  endif()
endfunction()
