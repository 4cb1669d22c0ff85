# `cpack -G DEB`: the program, its udev rule, manual page, README and JSON
# Schema, and the station's systemd service and its log's rotation in one
# Debian package, its dependencies worked out from the program's libraries.
set(CPACK_PACKAGE_NAME kestrumloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update the firmware of a Kestrum over USB")
# cpack keeps the line breaks; Debian wants lines of 80 characters at most.
set(CPACK_PACKAGE_DESCRIPTION
    "Sends a firmware image to a Kestrum in its recovery mode over USB HID and
follows the device through the extraction of the new firmware. A udev rule
gives the seat's user and the group plugdev access to the device. A systemd
service, disabled until it is given an image, runs the flash station: it
updates every Kestrum that appears in recovery mode.")
set(CPACK_PACKAGE_CONTACT "Kestrumloader Developers <developers@kestrumloader.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The scripts make the station's user and tell udev and systemd of the rule
# and the unit, as packages do.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
# What rotates the station's log (/etc/logrotate.d/kestrumloader-station).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only what `cmake --install` puts in place for the user, not the tests.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

# The changelog speaks of this version: a version raised without an entry
# would ship a changelog that ends at the last one.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kestrumloader \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with '${changelog_top}', not version ${PROJECT_VERSION}")
endif()
# Debian's documents and manual pages are compressed, without a name or time
# in the header, so that two builds give the same bytes.
find_program(GZIP gzip REQUIRED)
set(debian_gzipped)
foreach(pair "kestrumloader.1;${CMAKE_BINARY_DIR}/kestrumloader.1"
             "changelog;${CMAKE_CURRENT_LIST_DIR}/debian/changelog")
  list(GET pair 0 name)
  list(GET pair 1 source)
  set(target ${CMAKE_BINARY_DIR}/debian/${name}.gz)
  add_custom_command(OUTPUT ${target}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
                     COMMAND sh -c "\"$0\" -9n -c \"$1\" >\"$2\"" ${GZIP} ${source} ${target}
                     DEPENDS ${source} VERBATIM)
  list(APPEND debian_gzipped ${target})
endforeach()
add_custom_target(debian_files ALL DEPENDS ${debian_gzipped})
install(FILES ${CMAKE_BINARY_DIR}/debian/kestrumloader.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The station's service, disabled until its settings name an image.
install(FILES platform/linux/kestrumloader-station.service DESTINATION lib/systemd/system)
install(FILES platform/linux/kestrumloader-station.default DESTINATION /etc/default
        RENAME kestrumloader-station)
install(FILES platform/linux/kestrumloader-station.logrotate DESTINATION /etc/logrotate.d
        RENAME kestrumloader-station)
install(FILES doc/station-service.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
