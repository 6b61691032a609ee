# A test script that holds a table of cases prints their names when given --list, and
# CTest gets one test a case. tones_listed_cases(OUT SCRIPT COMMAND...) runs COMMAND (which
# ends in SCRIPT) with --list at configure time and sets OUT to the names; editing the
# script configures again.
function(tones_listed_cases out script)
  execute_process(COMMAND ${ARGN} --list
                  OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  set(${out} ${cases} PARENT_SCOPE)
endfunction()
