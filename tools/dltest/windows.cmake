# melvox-dltest.exe: drives the stub's downloads from the end-to-end tests and the
# download benchmark (console output, optional main window with its progress bars).
melvox_win_program(melvox-dltest CONSOLE "${CMAKE_CURRENT_LIST_DIR}/dltest_win.cpp"
                   "${CMAKE_SOURCE_DIR}/src/res/stub.rc")
