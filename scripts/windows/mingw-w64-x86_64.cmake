# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# which Qt needs for std::thread and the C++ runtime's mutexes).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VFU_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VFU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VFU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VFU_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VFU_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VFU_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and the cross-built Qt
# (CMAKE_PREFIX_PATH); programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VFU_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
