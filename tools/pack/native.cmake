# melvox-pack for Linux: the package builder on top of the portable core.
add_executable(melvox-pack "${CMAKE_CURRENT_LIST_DIR}/pack_main.cpp" "${CMAKE_CURRENT_LIST_DIR}/pack_sign.cpp")
target_link_libraries(melvox-pack PRIVATE melvox_builder melvox_core Threads::Threads OpenSSL::Crypto)
target_compile_options(melvox-pack PRIVATE -Wall -Wextra)
