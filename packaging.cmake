# Installation extras and the Debian package (cpack in the build folder makes drovan_*.deb).
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drovan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KeL_GLYPH")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "BBS door kit DROVAN 2.66 and the request desk KeL_GLYPH oRDeRDeSK")
set(CPACK_PACKAGE_DESCRIPTION
    "A BBS starts the door for one caller on one node; the door reads the node's files, talks "
    "ANSI in code page 437 to the caller over the node's line (serial port, pty or socket), "
    "mirrors every screen on the sysop's terminal and writes the node's door file back. "
    "Programs: kelreq (the request desk door), drovan-door (the launcher for today's BBS "
    "packages), dropfile (the node files), ansiview (ANSI screens), zsend (ZMODEM sender).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "DROVAN developers <drovan@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the shared libraries the programs link against, as dpkg-shlibdeps finds
# them (libc6; the C++ runtime is linked in), and the curses library, which the sysop's terminal
# opens at its first use and dpkg-shlibdeps cannot see (libncursesw6, which brings libtinfo6);
# never a -dev package.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncursesw6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libncursesw6, libtinfo6")
endif()
include(CPack)
