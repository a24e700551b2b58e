# 32-bit Windows (the release build of Varnel.exe) with Debian's mingw-w64:
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(VARNEL_MINGW_TRIPLET i686-w64-mingw32)
set(VARNEL_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
