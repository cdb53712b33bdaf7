# melvox-uitest.exe: opens the stub's windows from a script, so that end-to-end tests
# can answer them with real key presses and take screenshots.
melvox_win_program(melvox-uitest CONSOLE "${CMAKE_CURRENT_LIST_DIR}/uitest_win.cpp"
                   "${CMAKE_CURRENT_LIST_DIR}/uitest_inform_win.cpp"
                   "${CMAKE_SOURCE_DIR}/src/res/stub.rc")
