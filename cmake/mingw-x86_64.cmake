# 64-bit Windows (PE32+, x86-64): the same sources, which the tests run.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Test programs run under 64-bit wine (ctest uses this).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
