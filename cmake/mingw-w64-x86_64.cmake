# Cross compiling for Windows x86-64 with the mingw-w64 toolchain
# (Debian: g++-mingw-w64-x86-64-win32, binutils-mingw-w64-x86-64).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LANVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LANVO_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LANVO_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${LANVO_MINGW_TRIPLE}-windres)

# Headers and libraries come from the toolchain's own sysroot, never the
# build machine's; programs (generators, tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LANVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
