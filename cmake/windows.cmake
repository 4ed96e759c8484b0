# The 64-bit Windows build (included by the top-level CMakeLists.txt when cross-building with
# cmake/mingw-w64.cmake). scripts/build-windows.sh configures it with LANWO_WIN_DEPS, the prefix
# its cross-built libmicrohttpd and libcurl are installed into.
#
# The folders of src/ are built here once they are ported (their system calls in
# <x>_windows.cc files of platform/ and base/); LANWO_WINDOWS_FOLDERS lists them in build order.

set(LANWO_WINDOWS_FOLDERS base platform)

# nlohmann-json and {fmt} are header-only and hold no system code: their Debian headers are
# used through a folder that holds only them (the rest of /usr/include is Linux's own).
set(LANWO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${LANWO_HOST_HEADERS})
foreach(dir nlohmann fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (packages nlohmann-json3-dev and libfmt-dev)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${LANWO_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(lanwo_host_headers INTERFACE)
target_include_directories(lanwo_host_headers SYSTEM INTERFACE ${LANWO_HOST_HEADERS})
target_compile_definitions(lanwo_host_headers INTERFACE FMT_HEADER_ONLY)

# Windows 10 and later; Unicode (the W functions) throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
find_package(Threads REQUIRED)

lanwo_library(base lanwo_host_headers Threads::Threads bcrypt)
# The system libraries the platform layer calls (all part of every Windows).
lanwo_library(platform lanwo_base shell32 advapi32 ole32 user32 ntdll)

if(LANWO_TESTS)
  enable_testing()
  # GoogleTest from its Debian source package (googletest), built for Windows here.
  set(LANWO_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${LANWO_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Wine runs the tests (the toolchain file's emulator), in a prefix of the build's own.
  set(LANWO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix the tests run in")
  add_subdirectory(tests)
endif()
