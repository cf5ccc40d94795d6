# Cross build for Windows with Debian's mingw-w64 compilers, included by the
# toolchain file of each processor after it set CMAKE_SYSTEM_PROCESSOR. The
# -posix thread model is needed: the win32 one has no std::mutex or
# std::thread, which the portable sources use.
set(CMAKE_SYSTEM_NAME Windows)

set(DP_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${DP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DP_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The library dependency check reads the objects with the cross nm, which
# knows the LTO objects of this compiler.
set(DP_NM ${DP_MINGW_TRIPLE}-gcc-nm CACHE FILEPATH "nm for the dependency check")
