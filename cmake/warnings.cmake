# The warnings every target of ours asks for, through this interface target. They are
# errors where TONES_WERROR is on, as in CI and `make test`; off by default, so that a
# packager's newer compiler, with warnings this one does not know, still builds the program.
option(TONES_WERROR "Treat warnings as errors" OFF)
add_library(tones_warnings INTERFACE)
target_compile_options(tones_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                $<$<BOOL:${TONES_WERROR}>:-Werror>)
