// The markup message box, the program's only way to ask or tell the user something,
// and the waiting routines that keep the one thread's windows alive.
//
// Markup: "<P>" or "\\n" line break, "<T>" or "\\t" tab, "<B>" ... "</B>" bold.
// Results in the Windows numbering (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes,
// 7 No), 0 when the Close command ended the box.
#pragma once
#include <cstdint>
#include <string>

#include "support/MessagePump.h"
#include "ui/MsgBoxRules.h"

inline constexpr char kDefaultButtonList[] = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";

// Font of later boxes (initially "Tahoma", 8 points, charset 1); size 0 keeps the size.
void SetMsgBoxFont(const std::string& name, int size, int charset);

// mode 0: owned by the active window, with the title as a bold heading above the text;
// 1: owned by the active window; 2: as 1 with the Close command greyed; above 2: the
// owner window's handle. charset 177/178 (Hebrew, Arabic) reads right to left.
// timeoutMs > 0 picks the leftmost button when it runs out. The box is modal to its
// thread; a call made while a box is open returns 0 at once.
int ShowMsgBox(intptr_t mode, const std::string& text, const std::string& title,
               const std::string& buttonList, int charset, uint32_t style, int timeoutMs);

// An unattended run (a "/hide" setup, as a deployment tool starts it in a session where
// nobody may click): every later box is written to the debug stream instead of shown and
// answers at once as if closed (Confirm: no, OK/Cancel: cancel), so the run ends with its
// exit code instead of waiting for a person.
void SetMsgBoxUnattended(bool on);
bool MsgBoxUnattended();

// An empty title gives the kind name ("Error", "Attention", "Confirm"), an empty button
// list the default captions.
void MsgBoxError(intptr_t mode, const std::string& text, const std::string& title = "",
                 int charset = 0, const std::string& buttonList = "");
void MsgBoxAttention(intptr_t mode, const std::string& text, const std::string& title = "",
                     int timeoutMs = 0, int charset = 0, const std::string& buttonList = "");
// True for Yes.
bool MsgBoxConfirm(intptr_t mode, const std::string& text, const std::string& title = "",
                   int timeoutMs = 0, int charset = 0, const std::string& buttonList = "");
// True for OK.
bool MsgBoxOkCancel(intptr_t mode, const std::string& text, const std::string& title = "",
                    int charset = 0, const std::string& buttonList = "");

// Registers "QueryCancelAutoPlay" (on) so that the box and the main window answer it
// with 1 and the shell starts no AutoPlay for a disk asked for; off forgets it.
void SetAutoPlayCancel(bool on);
unsigned AutoPlayCancelMessage();

// The box window while it is open (for tests and callers that need to wait on it).
void* CurrentMsgBoxWindow();
