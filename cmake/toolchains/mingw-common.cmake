# Shared part of the MinGW-w64 toolchains; expects VIZIR_MINGW_TRIPLE.
find_program(CMAKE_C_COMPILER NAMES ${VIZIR_MINGW_TRIPLE}-gcc-posix ${VIZIR_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VIZIR_MINGW_TRIPLE}-g++-posix ${VIZIR_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VIZIR_MINGW_TRIPLE}-windres REQUIRED)
find_program(VIZIR_OBJDUMP NAMES ${VIZIR_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VIZIR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, each build tree with a prefix of its own.
find_program(VIZIR_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${VIZIR_WINE})

# Programs and the module carry their own copy of the compiler's runtime (libgcc, libstdc++,
# winpthread), so they need nothing beside them but the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
