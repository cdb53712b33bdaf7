# melvox-pack.exe: the same builder for vendors who build on Windows.
melvox_win_program(melvox-pack CONSOLE "${CMAKE_CURRENT_LIST_DIR}/pack_main.cpp")
