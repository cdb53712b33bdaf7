# melvox-idlewin.exe: a plain idle window program with a one-second timer, the reference
# of the idle agent benchmark (tests/bench/bench_idle.py).
melvox_win_program(melvox-idlewin WIN32 "${CMAKE_CURRENT_LIST_DIR}/idlewin_win.cpp")
