/*
 * Keeps the startup descriptor in one process-wide global and asks Windows how many bytes make up
 * a cluster on the drive of a path.
 */
#include <windows.h>

#include "package/PackX.h"

namespace {
TGFileInfo g_startupInfo;
}  // namespace

TGFileInfo& StartupInfo() { return g_startupInfo; }
bool ThisIs_AutoUpdateProg() { return g_startupInfo.IsAutoUpdateProg(); }

int64_t ClusterSize(const std::string& path) {
  std::string root = path.substr(0, 3);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &totalClusters))
    return 0;
  // For example, 8 sectors per cluster times 512 bytes per sector gives 4096; a failed query
  // returns 0 instead.
  return static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
}
