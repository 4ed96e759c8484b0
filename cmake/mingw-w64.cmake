# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread, std::mutex and std::condition_variable work through winpthreads).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Programs built here run on Linux through Wine (CMAKE_CROSSCOMPILING_EMULATOR), so ctest and
# try_run work as they would on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LANWO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LANWO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LANWO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LANWO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LANWO_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LANWO_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the mingw-w64 sysroot and from the prefix the cross-built
# dependencies are installed into (LANWO_WIN_DEPS, set by scripts/build-windows.sh); programs
# (pkg-config, code generators) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LANWO_MINGW_TRIPLE})
if(DEFINED LANWO_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${LANWO_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no DLLs beside it: the GCC runtime, libstdc++ and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Wine runs the built programs (tests, try_run).
find_program(LANWO_WINE NAMES wine wine64)
if(LANWO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LANWO_WINE})
endif()
