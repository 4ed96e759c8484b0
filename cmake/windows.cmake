# The 64-bit Windows build's dependencies (included by the top-level CMakeLists.txt when
# cross-building with cmake/mingw-w64.cmake). scripts/build-windows.sh configures it with
# LANWO_WIN_DEPS, the prefix its cross-built libmicrohttpd and libcurl are installed into.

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

# libmicrohttpd and libcurl, cross-built static from Debian's source packages into
# LANWO_WIN_DEPS by scripts/build-windows.sh (libcurl: HTTP and HTTPS only, TLS by Schannel).
set(LANWO_WIN_DEPS "" CACHE PATH "prefix of the cross-built libmicrohttpd and libcurl")
if(NOT LANWO_WIN_DEPS OR NOT EXISTS ${LANWO_WIN_DEPS}/lib/libmicrohttpd.a OR NOT EXISTS ${LANWO_WIN_DEPS}/lib/libcurl.a)
  message(FATAL_ERROR "LANWO_WIN_DEPS does not hold libmicrohttpd and libcurl: run scripts/build-windows.sh")
endif()
add_library(lanwo_mhd INTERFACE)
target_include_directories(lanwo_mhd SYSTEM INTERFACE ${LANWO_WIN_DEPS}/include)
target_link_libraries(lanwo_mhd INTERFACE ${LANWO_WIN_DEPS}/lib/libmicrohttpd.a ws2_32)
add_library(lanwo_curl INTERFACE)
target_include_directories(lanwo_curl SYSTEM INTERFACE ${LANWO_WIN_DEPS}/include)
target_compile_definitions(lanwo_curl INTERFACE CURL_STATICLIB)
target_link_libraries(lanwo_curl INTERFACE ${LANWO_WIN_DEPS}/lib/libcurl.a ws2_32 crypt32 bcrypt secur32 iphlpapi
                      advapi32)

# The system libraries each layer calls (all part of every Windows).
set(LANWO_BASE_DEPS lanwo_host_headers Threads::Threads bcrypt)
set(LANWO_PLATFORM_DEPS shell32 advapi32 ole32 uuid user32 ntdll ws2_32 bcrypt)
set(LANWO_HTTP_DEPS lanwo_mhd lanwo_curl)
set(LANWO_DESKTOP_DEPS user32 shell32 ole32)

# The program's version resource (and, for the window to come, its icon and manifest).
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/lanwo.rc.in ${CMAKE_BINARY_DIR}/lanwo.rc @ONLY)
set(LANWO_EXE_EXTRA_SOURCES ${CMAKE_BINARY_DIR}/lanwo.rc)

# GoogleTest from its Debian source package (googletest), built for Windows here; Wine runs
# the tests (the toolchain file's emulator), in a prefix of the build's own.
if(LANWO_TESTS)
  set(LANWO_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${LANWO_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(LANWO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix the tests run in")
endif()
# The test folders that run under Wine (label windows): those whose tests need no browser.
# (mp and update have tests that make links, FIFOs and failing writes the POSIX way; until
# those are split into portable and Linux files, they run on Linux only.)
set(LANWO_WINDOWS_TEST_FOLDERS base platform http mp update mockmp batch)
