# One case of the walls' table: compiles a file that includes HEADER on INCLUDES (the
# library's include paths, joined with |) and checks that the header was found, or that the
# compiler stopped because it was missing, not for any other reason.
#
#   cmake -DCOMPILER=C++ -DHEADER=H -DEXPECTED=found|missing -DPROBE=FILE.cpp
#         -DINCLUDES=DIR|DIR... -P compile_probe.cmake
file(WRITE ${PROBE} "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND -I)
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${includes} ${PROBE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "." "\\." header_pattern "${HEADER}")
if(output MATCHES "${header_pattern}'?: No such file|'${header_pattern}' file not found")
  set(outcome missing)
elseif(status EQUAL 0)
  set(outcome found)
else()
  message(FATAL_ERROR "${HEADER} failed to compile for another reason:\n${output}")
endif()
if(NOT outcome STREQUAL EXPECTED)
  message(FATAL_ERROR "${HEADER}: ${outcome}, expected ${EXPECTED}, on the include paths\n"
                      "  ${INCLUDES}\n${output}")
endif()
message(STATUS "${HEADER}: ${outcome}, as expected")
