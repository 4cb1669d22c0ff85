# `cpack -G DEB`: the program, its udev rule, manual page, README and JSON
# Schema in one Debian package, its dependencies worked out from the
# program's libraries.
set(CPACK_PACKAGE_NAME kestrumloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update the firmware of a Kestrum over USB")
set(CPACK_PACKAGE_DESCRIPTION
    "Sends a firmware image to a Kestrum in its recovery mode over USB HID and follows the device through the extraction of the new firmware. A udev rule gives the seat's user access to the device.")
set(CPACK_PACKAGE_CONTACT "kestrumloader maintainers <kestrumloader@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# udev reads the rule once it is told to; the scripts tell it, as packages do.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only what `cmake --install` puts in place for the user, not the tests.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
