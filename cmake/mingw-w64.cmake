# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model: the win32
# model of GCC 12 has no std::thread). The test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# Libraries built for the target by scripts/test-windows.sh. The host's /usr/include must
# stay out of sight: its glibc headers would shadow mingw's.
if(NOT OV8_WIN_DEPS)
  set(OV8_WIN_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-win/deps/prefix)
endif()
get_filename_component(OV8_WIN_DEPS "${OV8_WIN_DEPS}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${OV8_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OV8_WIN_DEPS)
