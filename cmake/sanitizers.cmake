# Instrumentation of the host build: an interface target each host target links PRIVATE.
# Empty by default. -DTONES_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer,
# failing at the first report. -DTONES_THREAD_SANITIZE=ON (clang): ThreadSanitizer, for the
# tests of the speaker's threads. -DTONES_FUZZ=ON (a clang configuration of its own, `make
# fuzz`): the same sanitizers and libFuzzer's coverage, so the fuzz targets in tests/fuzz
# become fuzzers that see every line of the code under test.
option(TONES_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TONES_FUZZ "Build the fuzz targets as libFuzzer fuzzers (needs clang)" OFF)
option(TONES_THREAD_SANITIZE "Build with ThreadSanitizer (needs clang)" OFF)

add_library(tones_sanitizers INTERFACE)
set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(TONES_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "fuzzing needs clang: configure with CXX=clang++")
  endif()
  target_compile_options(tones_sanitizers INTERFACE -fsanitize=fuzzer-no-link ${sanitize_flags})
  target_link_options(tones_sanitizers INTERFACE -fsanitize=address,undefined)
  # A fuzz target's own harness (its input reading and its checks) is built plain, without
  # coverage or sanitizers, so the fuzzer's guidance and its time go to the code under test:
  # instrumented, comparing each new screen with the last one took half the time.
  set(TONES_FUZZ_HARNESS_OPTIONS -fno-sanitize=all)
elseif(TONES_THREAD_SANITIZE)
  # g++ 12 refuses std::atomic_thread_fence under ThreadSanitizer, which cannot model a
  # bare fence; clang's runtime does, so the thread-sanitized build is clang's.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the thread-sanitized build needs clang: configure with CXX=clang++")
  endif()
  set(thread_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(tones_sanitizers INTERFACE ${thread_sanitize_flags})
  target_link_options(tones_sanitizers INTERFACE ${thread_sanitize_flags})
elseif(TONES_SANITIZE)
  target_compile_options(tones_sanitizers INTERFACE ${sanitize_flags})
  target_link_options(tones_sanitizers INTERFACE ${sanitize_flags})
endif()
