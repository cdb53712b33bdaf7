# melvox-planted.dll: a test DLL (never shipped) that the DLL-safety scenario plants
# beside setup.exe and the engine under system DLL names; it leaves a marker when loaded.
add_library(melvox-planted SHARED "${CMAKE_CURRENT_LIST_DIR}/planted_win.cpp")
set_target_properties(melvox-planted PROPERTIES PREFIX "")
target_link_options(melvox-planted PRIVATE -static -static-libgcc -static-libstdc++ -s)
