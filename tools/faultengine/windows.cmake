# melvox-faultengine.exe: a test program (never shipped), a setup engine that fails halfway
# (or, packed as the product, a program that ends at once), for the rollback scenarios.
melvox_win_program(melvox-faultengine WIN32 "${CMAKE_CURRENT_LIST_DIR}/faultengine_win.cpp")
