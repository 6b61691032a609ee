# The DOS program, TONES.COM, built from the same core by a configuration of
# its own (platform/dos/CMakeLists.txt) with the DOS toolchain, into
# ${CMAKE_BINARY_DIR}/dos. It takes nothing from this configuration: no build
# type, no sanitizers, no hardening.
include(ExternalProject)

set(TONES_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(TONES_DOS_COM ${TONES_DOS_DIR}/TONES.COM)
# The same program behaving as if no coprocessor answered: the software doubles' build.
set(TONES_DOS_SOFTWARE_COM ${TONES_DOS_DIR}/TONES-SW.COM)

ExternalProject_Add(tones_dos
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/platform/dos
  BINARY_DIR ${TONES_DOS_DIR}
  # Empty on purpose: CXXFLAGS or LDFLAGS in the environment (hardening,
  # sanitizers) must not reach the 16-bit build.
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/dos-toolchain.cmake
             -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS= -DCMAKE_ASM_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=
             -DTONES_WERROR=${TONES_WERROR}
  BUILD_ALWAYS ON  # the inner build decides what is out of date
  BUILD_BYPRODUCTS ${TONES_DOS_COM} ${TONES_DOS_SOFTWARE_COM}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)
