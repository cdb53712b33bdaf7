// The shortcuts an update may remove for the engine: the product's start-up and update
// check links, named in its saved update description and asked for in the update's
// description ("RemoveStartUpShortcut", "RemoveCheckForNewUpdateShortcut").
//
// Both files come from folders others can write to (a downloaded setup.exe sits beside
// whatever lies in Downloads), while the stub runs with administrator rights. So a link
// is removed only by the installed agent in an update run, only when it is a ".lnk" file,
// and only inside the user's or the common Start menu: "[UnInstall] StartUpLink=
// C:\victim\important.dat" deletes nothing.
#pragma once
#include <string>
#include <vector>

// ---- Portable rule ----
// True when link is an absolute ".lnk" path strictly inside one of the folders (compared
// without case), with no "." or ".." part, no part ending in a dot or blank, no stream or
// device name and no "/" (Windows would read "a/../b" as a climb).
bool IsRemovableShortcut(const std::string& link, const std::vector<std::string>& folders);

// ---- Windows ----
// The user's and the common Start menu and programs folders, without trailing backslash.
std::vector<std::string> ShortcutFolders();
// Removes link when the rule allows it; says in the debug stream what it did and why not.
void RemoveShortcut(const std::string& link);
