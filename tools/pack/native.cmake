# melvox-pack for Linux: the package builder on top of the portable core.
# The release checker fetches with libcurl (Debian: libcurl4-openssl-dev).
find_package(CURL REQUIRED)
add_executable(melvox-pack "${CMAKE_CURRENT_LIST_DIR}/pack_main.cpp" "${CMAKE_CURRENT_LIST_DIR}/pack_inspect.cpp"
                   "${CMAKE_CURRENT_LIST_DIR}/pack_publish.cpp" "${CMAKE_CURRENT_LIST_DIR}/pack_sign.cpp"
               "${CMAKE_CURRENT_LIST_DIR}/pack_check.cpp")
target_link_libraries(melvox-pack PRIVATE melvox_builder melvox_core Threads::Threads OpenSSL::Crypto CURL::libcurl)
target_compile_options(melvox-pack PRIVATE -Wall -Wextra)
