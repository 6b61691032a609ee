# The DOS program is built by the host's own g++ and binutils, emitting 16-bit
# real-mode code (-m16, see dos-flags.cmake). There is no DOS C library or
# C runtime: platform/dos brings its own start-up and the few helpers needed.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(TONES_DOS_CXX NAMES g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${TONES_DOS_CXX})
set(CMAKE_ASM_COMPILER ${TONES_DOS_CXX})

# Nothing links without our start-up file and linker script, so CMake's
# compiler checks build a static library instead of a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
