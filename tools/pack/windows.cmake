# melvox-pack.exe: the same builder for vendors who build on Windows (keys and signatures
# through the system's CNG).
melvox_win_program(melvox-pack CONSOLE "${CMAKE_CURRENT_LIST_DIR}/pack_main.cpp" "${CMAKE_CURRENT_LIST_DIR}/pack_inspect.cpp"
                   "${CMAKE_CURRENT_LIST_DIR}/pack_publish.cpp"
                   "${CMAKE_CURRENT_LIST_DIR}/pack_sign_win.cpp"
                   "${CMAKE_CURRENT_LIST_DIR}/pack_check_win.cpp")
target_link_libraries(melvox-pack PRIVATE melvox_builder bcrypt)
