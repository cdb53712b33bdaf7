/*
 * Gathers the user's and all users' Start menu and programs folders, and deletes a shortcut only
 * when the portable rule places it inside one of them and the name still leads to a plain file.
 */
#include <windows.h>

#include "env/ShellDir.h"
#include "setup/Shortcuts.h"
#include "support/Files.h"
#include "support/VnDebug.h"

std::vector<std::string> ShortcutFolders() {
  std::vector<std::string> folders;
  for (TShellFolder f : {TShellFolder::UserStartMenu, TShellFolder::AllUsersStartMenu,
                         TShellFolder::UserStartPrograms, TShellFolder::AllUsersStartPrograms}) {
    // A folder the shell cannot give comes back empty and is left out of the list.
    const std::string folder = ShellFolder(f, false);
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

void RemoveShortcut(const std::string& link) {
  if (!IsRemovableShortcut(link, ShortcutFolders())) {
    DbgPid() << " Shortcut not removed (no .lnk inside a Start menu folder): " << link << '\n';
    return;
  }
  // A link or junction under the name is not the shortcut the engine wrote.
  const DWORD attributes = GetFileAttributesA(link.c_str());
  // A name that is gone ends here too, with nothing written to the debug stream.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return;
  // A failed delete is not logged.
  if (DeleteFileA(link.c_str())) DbgPid() << " Shortcut removed: " << link << '\n';
}
