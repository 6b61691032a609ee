# Warnings are errors, for every target of ours that links this.
add_library(tones_warnings INTERFACE)
target_compile_options(tones_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror)
