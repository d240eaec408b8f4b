# cpack -G DEB: one package with both programs and what cmake --install puts
# beside them. The dependencies come from the binaries themselves.
set(VEVIREVI_MAINTAINER "Vevirevi maintainers <maintainers@users.noreply.c-seed-23035334.example>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vevirevi)
set(CPACK_PACKAGE_VENDOR "Vevirevi")
set(CPACK_PACKAGE_CONTACT "${VEVIREVI_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert video between AVI and QuickTime without recompressing")
set(CPACK_PACKAGE_DESCRIPTION
    "Vevirevi converts video files between AVI (RIFF, as written by Video for
Windows) and QuickTime movies (.mov), in either direction. Nothing is
recompressed: video frames and PCM sound are copied as they are, and only
the container is rebuilt (headers, sample tables, index, interleaving,
key-frame marks).

The package holds the command-line program vevirevi-cli, with its manual
page and bash completion, and the desktop program vevirevi.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEVIREVI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
