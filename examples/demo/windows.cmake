# melvox-demo.exe: the demo product that scripts/demo.sh packs with its manifest.
melvox_win_program(melvox-demo WIN32 "${CMAKE_CURRENT_LIST_DIR}/demo_win.cpp")
