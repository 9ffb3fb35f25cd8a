# Every dependency comes from the system (Debian's packages); nothing is vendored. The Windows
# cross-build takes jsoncpp, TinyXML and zlib from the prefix that scripts/setup-windows.sh cross-builds
# from Debian's source packages, and builds GoogleTest from Debian's sources with the project.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(WIN32)
  set(TVX_WIN_DEPS_PREFIX "${PROJECT_SOURCE_DIR}/build/windows-deps/prefix"
    CACHE PATH "Cross-built jsoncpp and TinyXML (scripts/setup-windows.sh)")
  if(NOT EXISTS "${TVX_WIN_DEPS_PREFIX}/lib/pkgconfig/jsoncpp.pc")
    message(FATAL_ERROR "No cross-built dependencies in ${TVX_WIN_DEPS_PREFIX}: "
      "run scripts/setup-windows.sh first")
  endif()
  # Only the cross prefix: the build machine's own .pc files describe Linux libraries. The
  # prefix joins the find roots so that the libraries its .pc files name are found there.
  list(APPEND CMAKE_FIND_ROOT_PATH "${TVX_WIN_DEPS_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "${TVX_WIN_DEPS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
else()
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
  find_package(CURL REQUIRED)
  find_package(ZLIB REQUIRED)
endif()
if(TVX_BUILD_TESTS)
  if(WIN32)
    set(TVX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TVX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
endif()
# OpenSSL only checks and measures our own digests; the component never links it.
if((TVX_BUILD_TESTS OR TVX_BUILD_BENCH) AND NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()
if(TVX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
