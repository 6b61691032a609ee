# `make package`: a Debian package of what `make install` installs (both Linux programs and
# their man pages), made by CPack, with the copyright file and the changelog Debian asks
# of every package, made from LICENSE and CHANGELOG.md. The C and C++ runtimes it depends
# on are read off the binaries; SDL2, which no binary names, is declared below.

# Who answers for the package: its Maintainer field, and the signature of its changelog.
set(TONES_MAINTAINER
    "tones maintainers <maintainers@users.noreply.c-seed-617c9d77.example>"
    CACHE STRING "the package's maintainer, as Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tones)
set(CPACK_PACKAGE_CONTACT "${TONES_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "plays up to three tones on a PC speaker from a form in the terminal")
set(CPACK_PACKAGE_DESCRIPTION "\
tones shows a form of three frequency/duration pairs in the terminal and sounds
each pair as a tone of PC timer channel 2, pass after pass, until a first pair
that adds up to zero. A duration is a count of busy-wait passes, not a time.
.
tones plays an emulated PC speaker through the sound card (SDL2); tones-pcspkr
plays the machine's own PC speaker, through the kernel's pcspkr device, the
console, or the I/O ports.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tones_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# build/tones loads SDL2 at run time, off its start-up path, so no binary names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Packaging needs the two programs only, not every target of a build folder with tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# /usr/share/doc/tones: copyright in Debian's machine-readable form, the licence's own
# words under it; changelog.gz, each release of CHANGELOG.md as a Debian changelog entry.
# They belong to the package alone: `make install` leaves them out, the package takes the
# programs' component and this one.
set(debian_docs ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_docs})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
execute_process(
  COMMAND awk -v maintainer=${TONES_MAINTAINER} [[
    /^Copyright/ { sub(/^Copyright (\([cC]\) )?/, ""); holder = $0; next }
    holder == "" { next }
    /^$/ { text = text (text == "" ? "" : "\n .") ; next }
    { text = text "\n " $0 }
    END {
      print "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
      print "Upstream-Name: tones"
      print "Upstream-Contact: " maintainer
      print ""
      print "Files: *"
      print "Copyright: " holder
      print "License: Expat" text
    }]] ${CMAKE_SOURCE_DIR}/LICENSE
  OUTPUT_FILE ${debian_docs}/copyright
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND awk -v maintainer=${TONES_MAINTAINER} [[
    function close_entry() {
      if (version == "") return
      command = "date -u -R -d " day; command | getline stamp; close(command)
      print "\n -- " maintainer "  " stamp
      print_blank = 1
    }
    /^## / { close_entry(); version = $2; day = $4
             if (print_blank) print ""
             print "tones (" version ") unstable; urgency=medium\n"; next }
    version == "" || /^$/ { next }
    /^- / { print "  * " substr($0, 3); next }
    /^  / { print "  " $0; next }
    { print "  * " $0 }
    END { close_entry() }]] ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  OUTPUT_FILE ${debian_docs}/changelog
  COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${debian_docs}/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^tones \\(${PROJECT_VERSION}\\)")
  message(WARNING "CHANGELOG.md's newest release is not ${PROJECT_VERSION}: ${newest_entry}")
endif()
execute_process(COMMAND gzip -9 -n -f ${debian_docs}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${debian_docs}/copyright ${debian_docs}/changelog.gz
        DESTINATION share/doc/tones COMPONENT debian_docs EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};tones;Unspecified;/" "${CMAKE_BINARY_DIR};tones;debian_docs;/")
include(CPack)
