# melvox-certadd.exe: puts a test certificate authority into the machine "Root" store of
# the Wine prefix, so that the HTTPS download tests can trust their own test server.
melvox_win_program(melvox-certadd CONSOLE "${CMAKE_CURRENT_LIST_DIR}/certadd_win.cpp")
target_link_libraries(melvox-certadd PRIVATE crypt32)
