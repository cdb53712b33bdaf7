# melvox-engine.exe: the reference setup engine that packages carry as their engine entry.
melvox_win_program(melvox-engine WIN32 "${CMAKE_CURRENT_LIST_DIR}/engine_win.cpp"
                   "${CMAKE_SOURCE_DIR}/src/res/stub.rc")
melvox_load_config(melvox-engine)
