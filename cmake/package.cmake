# `make package`: a Debian package of what `make install` installs (both Linux programs and
# their man pages), made by CPack, with its dependencies read off the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tones)
set(CPACK_PACKAGE_CONTACT "The tones developers <tones@localhost>")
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
include(CPack)
