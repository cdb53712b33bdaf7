// The switch lookup the entry installs, in an object of its own: installing it must not
// link the whole expansion into a stub that never expands a macro.
#include "env/MelvoxBridge.h"

namespace {
TSwitchLookup g_switchLookup = nullptr;
}  // namespace

void SetMacroSwitchLookup(TSwitchLookup lookup) { g_switchLookup = lookup; }
TSwitchLookup MacroSwitchLookup() { return g_switchLookup; }
