# What an operator installs. `cmake --install` puts the program in bin/, the
# manual in share/man/man1/ and the scheduling examples of packaging/ (a
# systemd service and timer, a cron line, a Task Scheduler command) in
# share/doc/swapwell-purge/. `cpack` in the build makes the Debian package
# of the same tree (installed under /usr) or, in the Windows build, a zip
# of one folder: the .exe, the manual as text and the Task Scheduler
# command. The tests of what they install are at the end.

include(GNUInstallDirs)
if(WIN32)
  # The manual as plain text, rendered from the man page at build time.
  find_program(SWAPWELL_GROFF groff REQUIRED)
  add_custom_command(OUTPUT swapwell-purge.txt
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/manual-text ${SWAPWELL_GROFF} ${manual} swapwell-purge.txt
    DEPENDS ${manual} ${PROJECT_SOURCE_DIR}/cmake/manual-text
    COMMENT "Rendering the manual as text" VERBATIM)
  add_custom_target(manual-text ALL DEPENDS swapwell-purge.txt)
  install(TARGETS swapwell-purge RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/swapwell-purge.txt packaging/task-scheduler.cmd DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # Compressed, as Debian keeps manual pages; man reads it as it is.
  add_custom_command(OUTPUT swapwell-purge.1.gz
    COMMAND sh -c "gzip -9n <\"$0\" >swapwell-purge.1.gz" ${manual}
    DEPENDS ${manual} COMMENT "Compressing the manual" VERBATIM)
  add_custom_target(manual-page ALL DEPENDS swapwell-purge.1.gz)
  install(TARGETS swapwell-purge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/swapwell-purge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES
    packaging/swapwell-purge@.service
    packaging/swapwell-purge@.timer
    packaging/swapwell-purge.cron
    packaging/task-scheduler.cmd
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
endif()

# The package's name and version are the project's.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "daily purge of the Swapwell master file")
# (No semicolon in it: CMake would take it for a list separator.)
set(CPACK_PACKAGE_DESCRIPTION "\
swapwell-purge removes vacant and expired records from the Swapwell master
file, SWAPWELL.DAT, in the data directory that a configuration file names.
It moves the master aside as SWAPWELL.BAK, copies every record still wanted
into a fresh master, shows the totals on an 80x25 colour text screen (plain
rows in a log) and deletes the backup once the new master is on disk. It
is meant to run once a day from cron, a systemd timer or Task Scheduler,
and /usr/share/doc/swapwell-purge holds an example of each.")
set(SWAPWELL_MAINTAINER "Swapwell maintainers" CACHE STRING
  "The Debian package's Maintainer field: a name and, for a package to hand out, <an address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SWAPWELL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program needs, as dpkg-shlibdeps finds them (package
# dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The tree `cmake --install` makes and the Debian package, or the Windows
# zip, each laid out in a scratch folder of the build and checked as an
# operator would use it (cmake/check-package); and the systemd units, by
# systemd-analyze where it is installed (cmake/check-units). Not in the
# sanitizer build, whose program is not one to hand out.
option(SWAPWELL_PACKAGE_TESTS "Test the installed tree and the package" ON)
if(BUILD_TESTING AND SWAPWELL_PACKAGE_TESTS)
  set(check ${PROJECT_SOURCE_DIR}/cmake/check-package)
  if(WIN32)
    set(kinds zip)
  else()
    set(kinds tree deb)
  endif()
  foreach(kind IN LISTS kinds)
    add_test(NAME installed-${kind}
      COMMAND ${check} ${kind} ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
        ${CMAKE_BINARY_DIR}/installed-${kind} ${PROJECT_VERSION})
    set_tests_properties(installed-${kind} PROPERTIES TIMEOUT 300
      ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND}")
  endforeach()
  if(WIN32)
    # The .exe runs under wine, in the prefix of the other Windows tests.
    set_property(TEST installed-zip APPEND PROPERTY ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINE_RUN=${PROJECT_SOURCE_DIR}/cmake/wine-run")
  else()
    add_test(NAME systemd-units
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-units ${PROJECT_SOURCE_DIR}/packaging
        $<TARGET_FILE:swapwell-purge> ${CMAKE_BINARY_DIR}/systemd-units)
    set_tests_properties(systemd-units PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
