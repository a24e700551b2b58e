# Shared part of the mingw-w64 toolchains; the per-architecture files set
# VARNEL_MINGW_TRIPLET and include this one.
#
# The posix-thread compilers give the whole C++ thread library (std::mutex,
# std::thread, ...), most of which this GCC's win32 thread model lacks.
# Everything is linked statically (libgcc, libstdc++, winpthread), so
# Varnel.exe needs no DLL beyond those of Windows itself; release builds are
# stripped.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VARNEL_MINGW_PROCESSOR})

find_program(CMAKE_C_COMPILER NAMES ${VARNEL_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VARNEL_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VARNEL_MINGW_TRIPLET}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VARNEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
