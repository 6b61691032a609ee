# Instrumentation of the host build: an interface target each host target links PRIVATE.
# Empty by default. -DTONES_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer,
# failing at the first report. -DTONES_FUZZ=ON (a clang configuration of its own, `make
# fuzz`): the same sanitizers and libFuzzer's coverage, so the fuzz targets in tests/fuzz
# become fuzzers that see every line of the code under test.
option(TONES_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TONES_FUZZ "Build the fuzz targets as libFuzzer fuzzers (needs clang)" OFF)

add_library(tones_sanitizers INTERFACE)
set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(TONES_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "fuzzing needs clang: configure with CXX=clang++")
  endif()
  target_compile_options(tones_sanitizers INTERFACE -fsanitize=fuzzer-no-link ${sanitize_flags})
  target_link_options(tones_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(TONES_SANITIZE)
  target_compile_options(tones_sanitizers INTERFACE ${sanitize_flags})
  target_link_options(tones_sanitizers INTERFACE ${sanitize_flags})
endif()
