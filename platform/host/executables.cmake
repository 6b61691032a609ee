# build/tones: the core, the terminal layer and the emulated speaker.
if(TARGET tones_host_terminal AND TARGET tones_host_speaker)
  add_executable(tones main.cpp)
  target_link_libraries(tones PRIVATE tones_warnings tones_app tones_host_terminal
                        tones_host_speaker tones_host_command_line tones_sanitizers)
  target_compile_definitions(tones PRIVATE TONES_PROGRAM_NAME="tones"
                                           TONES_VERSION="${PROJECT_VERSION}")
  set_target_properties(tones PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # The C++ runtime linked in (only what is used) rather than loaded whole: the sound
  # library already brings dozens of shared libraries, and this keeps the resident
  # size under 8 MB. The sanitizers want the shared runtime.
  if(NOT TONES_SANITIZE)
    target_link_options(tones PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS tones)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/tones.1 DESTINATION share/man/man1)
endif()
