# Compiler warnings and sanitizer flags shared by every target of the project.
add_library(varnel_warnings INTERFACE)
if(MSVC)
  target_compile_options(varnel_warnings INTERFACE /W4)
else()
  target_compile_options(varnel_warnings INTERFACE -Wall -Wextra)
endif()

if(VARNEL_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${VARNEL_SANITIZE}")
  set(_flags "-fsanitize=${VARNEL_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_flags})
  add_link_options(${_flags})
endif()

if(VARNEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VARNEL_FUZZ needs clang (libFuzzer)")
  endif()
  # Libraries get coverage instrumentation; only fuzz targets link the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
