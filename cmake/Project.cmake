# Warnings, sanitizers and the helpers every subsystem folder uses.

add_library(tvx_options INTERFACE)
target_include_directories(tvx_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(tvx_options INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Wno-unknown-pragmas)
# GCC 12 at -O3 sees overlapping copies and unset values inside libstdc++'s string and optional
# code where there are none (GCC bugs 105329 and 105651). The optimised build leaves those two
# out; the dev, asan and tsan builds still treat them as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tvx_options INTERFACE
    $<$<CONFIG:Release>:-Wno-restrict -Wno-maybe-uninitialized>)
endif()

# The Windows SDK's COM interfaces have no virtual destructor (objects go through Release), and
# unlike ours they sit in system headers, so every class implementing one would warn there.
if(WIN32)
  target_compile_options(tvx_options INTERFACE -Wno-non-virtual-dtor)
endif()

if(TVX_SANITIZE STREQUAL "address")
  set(_tvx_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TVX_SANITIZE STREQUAL "thread")
  set(_tvx_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TVX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TVX_SANITIZE must be empty, address or thread")
endif()
if(_tvx_san)
  add_compile_options(${_tvx_san})
  add_link_options(${_tvx_san})
endif()

# Fuzz builds instrument every library for coverage; only the fuzz targets link libFuzzer.
if(TVX_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(WIN32)
  set(TVX_PLATFORM_DIR win)
else()
  set(TVX_PLATFORM_DIR posix)
endif()

# tvx_add_subsystem(NAME [DEPS ...] [EXCLUDE files...]): a static library from the folder's
# sources (and its platform-specific subfolder) less EXCLUDE (paths relative to the folder),
# plus NAME_tests from tests/*_unittest.cpp when tests are on.
function(tvx_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${TVX_PLATFORM_DIR}/*.cpp)
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(_src)
    add_library(${name} STATIC ${_src})
    target_link_libraries(${name} PUBLIC tvx_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tvx_options ${ARG_DEPS})
  endif()
  if(TVX_BUILD_TESTS)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(_tests)
      add_executable(${name}_tests ${_tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock_main)
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120)
    endif()
  endif()
endfunction()
