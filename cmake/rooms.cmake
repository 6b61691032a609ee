# Each room's headers are named from the top folder (#include "forms/screen.h"), yet a
# target sees only the rooms it is given: its own and those of what it links. Putting the
# top folder on the include path would let any file name any room's header, a platform's in
# the core among them, and the build would not notice.
#
# tones_room(TARGET PATH...) gives TARGET a folder of its own under the build folder,
# BUILD/rooms/TARGET, holding a link to each PATH (a folder or a file, from the top folder)
# at the same place: BUILD/rooms/tones_forms/forms -> forms/. A library hands that folder on
# through TARGET_headers, an interface library it links publicly, so whatever links it sees
# its headers too; a layer that only needs a room's headers (the port seam it implements)
# links TARGET_headers alone. An executable takes the folder privately, a library of headers
# alone hands it on itself.
#
# tones_room(TARGET PRIVATE PATH...) keeps the room to TARGET's own sources: a layer whose one
# door is a header elsewhere (the host speaker's, platform/host/host_speaker.h) hides the
# files behind it from whatever links it.
get_filename_component(TONES_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(tones_room target)
  set(room ${CMAKE_BINARY_DIR}/rooms/${target})
  set(paths ${ARGN})
  list(GET paths 0 first)
  if(first STREQUAL "PRIVATE")
    list(POP_FRONT paths)
  endif()
  foreach(path IN LISTS paths)
    cmake_path(GET path PARENT_PATH parent)
    file(MAKE_DIRECTORY ${room}/${parent})
    file(CREATE_LINK ${TONES_SOURCE_ROOT}/${path} ${room}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" OR first STREQUAL "PRIVATE")
    target_include_directories(${target} PRIVATE ${room})
  elseif(type STREQUAL "INTERFACE_LIBRARY")  # headers alone: the room is all it is
    target_include_directories(${target} INTERFACE ${room})
  else()
    add_library(${target}_headers INTERFACE)
    target_include_directories(${target}_headers INTERFACE ${room})
    target_link_libraries(${target} PUBLIC ${target}_headers)
  endif()
endfunction()
