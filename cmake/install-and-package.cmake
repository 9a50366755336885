# What an operator installs. `cmake --install` puts the program in bin/, the
# manual in share/man/man1/, the systemd service and timer of packaging/ in
# lib/systemd/system/ (where systemd looks under /usr and /usr/local; not
# enabled) with the unit that gives notice of a failed run (the service's
# OnFailure=) and, in share/doc/swapwell-purge/, the copyright, the changelog
# and under examples/ the cron line and its logrotate snippet. The service
# and the cron line start the program
# where this install puts it (cmake/install-configured.cmake). `cpack` in
# the build makes the Debian package of the same tree (installed under
# /usr), with maintainer scripts for the units, or, in the Windows build, a
# zip whose files unpack where it is unpacked: the .exe, the manual as text,
# the Task Scheduler command and the licence, each text with CR LF. The
# tests of what they install are at the end.

include(GNUInstallDirs)
if(WIN32)
  # The manual as plain text, rendered from the man page at build time.
  find_program(SWAPWELL_GROFF groff REQUIRED)
  add_custom_command(OUTPUT swapwell-purge.txt
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/manual-text ${SWAPWELL_GROFF} ${manual} swapwell-purge.txt
    DEPENDS ${manual} ${PROJECT_SOURCE_DIR}/cmake/manual-text
    COMMENT "Rendering the manual as text" VERBATIM)
  add_custom_target(manual-text ALL DEPENDS swapwell-purge.txt)
  # The licence with Windows line ends, as Notepad of old and cmd's type
  # show it (the Task Scheduler command has them in git already).
  add_custom_command(OUTPUT zip/LICENSE
    COMMAND sh -c "sed 's/$/\\r/' \"$0\" >zip/LICENSE" ${PROJECT_SOURCE_DIR}/LICENSE
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE COMMENT "The licence with CR LF" VERBATIM)
  add_custom_target(licence-crlf ALL DEPENDS zip/LICENSE)
  install(TARGETS swapwell-purge RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/swapwell-purge.txt packaging/task-scheduler.cmd
    ${CMAKE_BINARY_DIR}/zip/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  # Unpacked into C:\SWAPWELL\, the zip gives C:\SWAPWELL\swapwell-purge.exe.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Compressed, as Debian keeps manual pages; man reads it as it is.
  add_custom_command(OUTPUT swapwell-purge.1.gz
    COMMAND sh -c "gzip -9n <\"$0\" >swapwell-purge.1.gz" ${manual}
    DEPENDS ${manual} COMMENT "Compressing the manual" VERBATIM)
  add_custom_target(manual-page ALL DEPENDS swapwell-purge.1.gz)
  install(TARGETS swapwell-purge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/swapwell-purge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/swapwell-purge@.timer packaging/swapwell-purge-failed@.service
    DESTINATION lib/systemd/system)
  # The service and the cron line name the installed program: configured
  # at install time, for the prefix of that install.
  install(CODE "
    set(swapwell_packaging \"${PROJECT_SOURCE_DIR}/packaging\")
    set(swapwell_scratch \"${CMAKE_BINARY_DIR}/configured\")
    set(swapwell_bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(swapwell_configured
      \"swapwell-purge@.service=lib/systemd/system\"
      \"swapwell-purge.cron=${CMAKE_INSTALL_DOCDIR}/examples\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install-configured.cmake\")")
  # Debian's copyright file (machine-readable) and changelog, compressed as
  # Debian keeps changelogs. The changelog's first entry must be this version.
  set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} changelog_entry LIMIT_COUNT 1)
  if(NOT changelog_entry MATCHES "^swapwell-purge \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: its first entry is not swapwell-purge (${PROJECT_VERSION})")
  endif()
  add_custom_command(OUTPUT changelog.gz
    COMMAND sh -c "gzip -9n <\"$0\" >changelog.gz" ${changelog}
    DEPENDS ${changelog} COMMENT "Compressing the changelog" VERBATIM)
  add_custom_target(changelog ALL DEPENDS changelog.gz)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES packaging/swapwell-purge.logrotate DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  set(CPACK_GENERATOR DEB)
  # The prefix the install rules see is the package's own, /usr, and the
  # files land below DESTDIR: the configured units name /usr/bin.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  # Written in the form debhelper gives units: daemon-reload after an
  # install, an upgrade and a removal; the timers' instances stopped on
  # removal and their template masked, their links kept for a reinstall;
  # links, stamps, mask and status files gone on purge.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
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
is meant to run once a day: the package installs a systemd service and
timer for it (not enabled), and /usr/share/doc/swapwell-purge/examples
holds a cron line.")
# A distributor sets its own: cmake -DSWAPWELL_MAINTAINER="Name <address>".
set(SWAPWELL_MAINTAINER "Swapwell maintainers <swapwell-purge@example.org>" CACHE STRING
  "The Debian package's Maintainer field, in the form Name <address>")
# The default of earlier versions, a name without an address, is no value
# a distributor chose: a build configured with it takes the new default.
if(SWAPWELL_MAINTAINER STREQUAL "Swapwell maintainers")
  set(SWAPWELL_MAINTAINER "Swapwell maintainers <swapwell-purge@example.org>" CACHE STRING
    "The Debian package's Maintainer field, in the form Name <address>" FORCE)
endif()
if(NOT SWAPWELL_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "SWAPWELL_MAINTAINER is \"${SWAPWELL_MAINTAINER}\": it must read Name <address>")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SWAPWELL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program needs, as dpkg-shlibdeps finds them (package
# dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The control files with the modes dpkg-deb would give them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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
    # lintian on the package, where it is installed (else the test skips);
    # the package installed into a scratch root, a timer enabled, removed
    # and purged (as root, else the test skips).
    set(kinds tree deb lintian removal)
  endif()
  foreach(kind IN LISTS kinds)
    add_test(NAME installed-${kind}
      COMMAND ${check} ${kind} ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
        ${CMAKE_BINARY_DIR}/installed-${kind} ${PROJECT_VERSION})
    set_tests_properties(installed-${kind} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS package
      ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND}")
  endforeach()
  if(WIN32)
    # The .exe runs under wine, in the prefix of the other Windows tests.
    set_property(TEST installed-zip APPEND PROPERTY ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINE_RUN=${PROJECT_SOURCE_DIR}/cmake/wine-run")
  else()
    add_test(NAME systemd-units
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-units ${CMAKE_BINARY_DIR}
        ${CMAKE_BINARY_DIR}/systemd-units)
    set_tests_properties(systemd-units PROPERTIES SKIP_RETURN_CODE 77 LABELS package
      ENVIRONMENT "CMAKE=${CMAKE_COMMAND}")
  endif()
endif()
