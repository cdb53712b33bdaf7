# melvox-faultstub.exe: a test program (never shipped), the stub whose setup work throws.
melvox_win_program(melvox-faultstub WIN32 "${CMAKE_CURRENT_LIST_DIR}/faultstub_win.cpp"
                   "${CMAKE_SOURCE_DIR}/src/res/stub.rc")
add_custom_command(TARGET melvox-faultstub POST_BUILD
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/scripts/pe_move_header.py" "$<TARGET_FILE:melvox-faultstub>"
  VERBATIM)
