# Run at install time, by `cmake --install` and by cpack
# (install-and-package.cmake): the files of packaging/ that name the
# installed program, SOURCE.in with @SWAPWELL_PROGRAM@, configured for the
# prefix being installed to and installed like any other file (DESTDIR,
# the manifest). So `cmake --install --prefix /usr/local` gives units that
# start /usr/local/bin/swapwell-purge and the package's start /usr/bin's.
# Each destination is configured in a folder of its own in SCRATCH, so that
# installs to two places at once do not share a file.
#
#   swapwell_packaging  packaging/ of the sources
#   swapwell_scratch    a folder of the build
#   swapwell_bindir     CMAKE_INSTALL_BINDIR, relative or absolute
#   swapwell_configured NAME=DESTINATION ..., DESTINATION relative to the prefix
if(IS_ABSOLUTE "${swapwell_bindir}")
  set(SWAPWELL_PROGRAM "${swapwell_bindir}/swapwell-purge")
else()
  set(SWAPWELL_PROGRAM "${CMAKE_INSTALL_PREFIX}/${swapwell_bindir}/swapwell-purge")
endif()
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(entry IN LISTS swapwell_configured)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 folder)
  set(configured "${swapwell_scratch}/${destination}/${name}")
  configure_file("${swapwell_packaging}/${name}.in" "${configured}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${folder}" TYPE FILE FILES "${configured}")
endforeach()
