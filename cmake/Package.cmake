# The Debian package: `cpack -G DEB` in a Release build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does both). Its dependencies
# are read from the installed binaries by dpkg-shlibdeps.
set(QUILLET_MAINTAINER "Quillet developers <quillet@example.org>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR Morvane)
set(CPACK_PACKAGE_CONTACT ${QUILLET_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound recorder that converts its takes to MP3")
# CPack puts the summary first and indents every line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Morvane Quillet Recorder records from an ALSA capture device into a WAV file
after a five-second countdown, shows level meters and a spectrum while it
records, and converts the take to MP3 when it is stopped. Effects (echo,
phase shift, amplifier, equalizer) and the output format can be chosen.
A batch mode converts a WAV file to MP3 without a window.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ALSA's plugins let the program record through PulseAudio or PipeWire.
# Qt's Wayland plugin: without it a Wayland desktop without XWayland gets no
# window (the program then refuses to record). A Recommends, which apt installs
# by default, so that a server that only converts, or an X11 desktop, can go
# without Wayland's libraries.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins, qt6-wayland")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
include(CPack)
