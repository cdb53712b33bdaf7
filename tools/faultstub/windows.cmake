# melvox-faultstub.exe: a test program (never shipped), the stub whose setup work fails
# in a way no return value can carry.
melvox_stub_program(melvox-faultstub "${CMAKE_CURRENT_LIST_DIR}/faultstub_win.cpp")
