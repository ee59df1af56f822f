# The Debian package, made by CPack from the install rules with /usr as the
# prefix. scripts/package builds the program and its module in the release
# build, then runs `cpack --config <build>/CPackConfig.cmake`.
#
# Its version is the project's. Its dependencies on shared libraries come
# from dpkg-shlibdeps, which reads them off the binaries (jemalloc's among
# them when the program links it), so no list of libraries is kept here; the
# model the program loads by path, and the sound server it talks to, are
# named by hand.
if(APPLE)
  return()
endif()

install(FILES packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dictation)
set(CPACK_PACKAGE_VENDOR "The dictation developers")
set(CPACK_PACKAGE_CONTACT "The dictation developers <dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation helper process for desktop applications")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop application starts the program for each dictation, writes JSON-line
commands to its standard input and reads the running transcript as JSON-line
events from its standard output. It captures the default microphone through
PulseAudio or PipeWire and recognises speech offline with PocketSphinx.
The protocol reference and its JSON Schemas are in /usr/share/doc/dictation.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The model, and for dictation-profile the model's training programs
# (sphinxtrain) and its definition converter (pocketsphinx).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us, sphinxtrain, pocketsphinx")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")

include(CPack)
