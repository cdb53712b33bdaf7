// The portable half of the HTTP transfers: the abort flag and the rules on texts.
#include "net/InetHTTP.h"

namespace {
bool g_downloadAbort = false;
}  // namespace

void SetDownloadAbort(bool on) { g_downloadAbort = on; }
bool DownloadAbortRequested() { return g_downloadAbort; }
