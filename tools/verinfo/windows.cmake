# melvox-verinfo.exe: prints a file's version information as Windows reads it
# (GetFileVersionInfo), for the tests of the vendor's version information.
melvox_win_program(melvox-verinfo CONSOLE "${CMAKE_CURRENT_LIST_DIR}/verinfo_win.cpp")
