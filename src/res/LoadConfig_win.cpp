// The image's load configuration. Its dependent-load flags make Windows resolve the DLLs
// this image imports from the system folder only, before any of our code runs: a
// version.dll or uxtheme.dll lying beside a downloaded setup.exe is never looked at.
// It lives in a section of its own, which scripts/pe_load_config.py points the image's
// load-configuration directory at after linking.
#include <windows.h>

extern "C" __attribute__((used, section(".lcfg"))) const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    // Size: up to and including the security cookie. The safe-exception-handler fields
    // stay out, so the image keeps ordinary exception handling.
    64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    LOAD_LIBRARY_SEARCH_SYSTEM32,  // dependent-load flags (the former Reserved1)
    0, 0, 0, 0};
