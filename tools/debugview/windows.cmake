melvox_win_program(melvox-debugview CONSOLE "${CMAKE_CURRENT_LIST_DIR}/debugview_win.cpp")
