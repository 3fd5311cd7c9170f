# Debian's changelog of a native package, compressed as Debian wants it (gzip -9n: no name, no date).
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/changelog > ${changelog_gz}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/shoal)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/shoal)

# `make package`: a Debian package of what `cmake --install` installs, by CPack (see the Makefile,
# which builds it in a folder of its own with the prefix /usr and without the tests).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shoal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Shoal developers <shoal@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browse and edit a table of fish species")
# Lines under 80 columns with the space Debian puts before each.
set(CPACK_PACKAGE_DESCRIPTION
"Shoal is a desktop program that browses and edits a table of fish
species kept in a local SQLite database or on a PostgreSQL server. It
shows every record in a grid, striped by record number, with the short
species in red, and changes, inserts and deletes records in place. A
table of a million rows scrolls like one of thirty, and a record that
another program changed meanwhile is never overwritten unseen. A sample
database is included; each user works on a copy of it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://shoal.example.org/")
# The libraries' packages, found by dpkg-shlibdeps; plugins it cannot see: Qt's SQLite driver, and
# the platform plugins (X11's xcb), which libqt6gui6 only recommends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
