# The Windows build's tests under CTest. Every program of the build runs
# under wine (cmake/wine-run, the build's emulator), and wine is slow to
# start, so the test binary runs three times in all, not once per test, side
# by side: the runs of the program (RunTest, which start the .exe some
# twenty times), the runs beside another purge or another program
# (SharedHostTest, some sixty), and everything else. The last filter is
# the complement of the other two, so no test is left out.

target_link_options(swapwell-tests PRIVATE -static)
set(wine_prefix ${CMAKE_BINARY_DIR}/wine)

# The fixed clock of the run tests: libfaketime, preloaded into the wine
# process of the test binary and so into every wine process it starts,
# reads the time from a file that RunPurge writes (src/testing/purge_runs_win32.cc).
find_file(SWAPWELL_FAKETIME_LIBRARY libfaketime.so.1
  PATHS /usr/lib/x86_64-linux-gnu/faketime NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT SWAPWELL_FAKETIME_LIBRARY)
  message(WARNING "libfaketime not found (package libfaketime): the Windows run tests will fail")
endif()

# The labels are the POSIX build's (CMakeLists.txt): the runs beside another
# purge or program are proof tests, the rest fast.
set(filter_run "RunTest.*")
set(filter_shared-host "SharedHostTest.*")
set(filter_unit "-RunTest.*:SharedHostTest.*")
set(label_run fast)
set(label_shared-host proof)
set(label_unit fast)
# Each runs alone: they share one wine server, whose named objects (the
# directory locks' mutexes among them) outlive a process that a test has
# just ended, and a directory made afresh may take the number of one just
# deleted, so a purge of another test's could seem to hold it.
foreach(part IN ITEMS run shared-host unit)
  add_test(NAME windows-${part} COMMAND swapwell-tests --gtest_filter=${filter_${part}})
  set_tests_properties(windows-${part} PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE LABELS ${label_${part}} ENVIRONMENT
    "WINEPREFIX=${wine_prefix};LD_PRELOAD=${SWAPWELL_FAKETIME_LIBRARY};FAKETIME_TIMESTAMP_FILE=${CMAKE_BINARY_DIR}/clock-${part}")
endforeach()

# The screen as an operator sees it: the POSIX build's terminal test
# (src/system_tests/terminal_test.cc, tmux) run against this build's .exe
# under wine, whose console draws into the tmux pane, and Ctrl-C typed there
# during a run (src/system_tests/wine_terminal_test.cc, which the POSIX
# build's own tests leave out). Two things it cannot see there:
# wine's console starts every program in light grey on black, whatever the
# terminal shows (so "the background as found" is always black), and puts
# the terminal's colours back itself when a program ends, also on Ctrl-C (so
# the check that the program restores them passes either way). The TERM
# test is left out: a Windows console takes no TERM, and wine's console
# draws with control sequences on any terminal.
set(SWAPWELL_NATIVE_TESTS "" CACHE FILEPATH
  "The POSIX build's swapwell-tests, to run its terminal test against this build's program")
if(SWAPWELL_NATIVE_TESTS)
  add_test(NAME windows-terminal COMMAND ${SWAPWELL_NATIVE_TESTS}
    --gtest_filter=TerminalTest.*:WineTerminalTest.*:-TerminalTest.TermUnsetOrDumbGetsPlainRows:TerminalTest.TheTotalsCountUpDuringALongPass)
  set_tests_properties(windows-terminal PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE LABELS fast ENVIRONMENT
    "WINEPREFIX=${wine_prefix};SWAPWELL_PURGE_PROGRAM=$<TARGET_FILE:swapwell-purge>;SWAPWELL_PURGE_LAUNCHER=${PROJECT_SOURCE_DIR}/cmake/wine-run")
endif()
