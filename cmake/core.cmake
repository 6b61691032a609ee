# The platform-free core in a configuration of its own (TONES.COM, the page): the language
# level, the warnings, an empty sanitizer target (no sanitizer has a runtime there, and the
# core's targets link it), headers named from the top folder room by room, and the core's
# four libraries. Included after the configuration's own compile options, which the core's
# libraries take too. Sets TONES_ROOT, the top folder of the sources.
get_filename_component(TONES_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

include(${TONES_ROOT}/cmake/warnings.cmake)
add_library(tones_sanitizers INTERFACE)

# #include "forms/screen.h", from the top folder, which is not this project's source folder;
# each target sees only its own room and what it links.
include(${TONES_ROOT}/cmake/rooms.cmake)

add_subdirectory(${TONES_ROOT}/numeric numeric)
add_subdirectory(${TONES_ROOT}/forms forms)
add_subdirectory(${TONES_ROOT}/tone tone)
add_subdirectory(${TONES_ROOT}/app app)
