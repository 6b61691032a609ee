# -DTONES_SANITIZE=ON builds every host target with AddressSanitizer and
# UndefinedBehaviorSanitizer, failing at the first report.
option(TONES_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
add_library(tones_sanitizers INTERFACE)
if(TONES_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(tones_sanitizers INTERFACE ${sanitize_flags})
  target_link_options(tones_sanitizers INTERFACE ${sanitize_flags})
endif()
