// The inform dialog: a resizable window with a rich-text pane that shows a vendor's
// notice and, when a download address is given, a button that opens that address in the
// user's web browser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Rules (portable) ----

// Whether the dialog opens an address: a web address ("http://" or "https://", any
// letter case, something after it) without blanks, quotes or control characters. The
// address comes from a downloaded description and the agent runs with administrator
// rights, so a program path, a share ("\\server\x.exe"), "file:" and other schemes are
// never handed to the shell, nor a text that could break out of a browser's quoted
// command line. Blanks at both ends are removed first.
bool IsWebAddress(const std::string& address);
// The face of the text pane: "Verdana" for an empty font name or "Tahoma" (the default,
// which reads poorly at the pane's 15-pixel height), the font name itself otherwise.
std::string InformTextFace(const std::string& fontName);

// What a notice's body may be: far above any real notice (a few kilobytes, its rich-text
// groups nested a few levels), while a body of megabytes froze the dialog and 60,000
// nested "{" crashed the rich-text control.
constexpr size_t kMaxInformBodyBytes = 256 * 1024;
constexpr int kMaxInformNesting = 200;
// Why the dialog must not be given the body, empty when it may: longer than
// kMaxInformBodyBytes, or "{" groups nested deeper than kMaxInformNesting ("\{", "\}"
// and "\\" are text in rich text, not groups).
std::string InformBodyRefusal(const std::string& body);

// ---- The dialog (Windows) ----

// Shows the body (plain or RTF text) in the dialog until the user closes it: owner is
// the owning window's HWND (0: none) and is disabled meanwhile; the font name and size
// (points) are the button's; width and height are the window's, centred on the screen.
// A body that is empty opens the download address at once instead (true), or does
// nothing (false) when there is none. True once the dialog has been shown and closed;
// false when it could not be made or another inform dialog is open. An address that is
// not a web address (IsWebAddress) is not offered: no button, and for an empty body false.
bool ShowInformDialog(uintptr_t owner, const std::string& title, const std::string& buttonCaption,
                      int charset, int fontSize, const std::string& fontName, bool rightToLeft,
                      int height, int width, const std::string& downloadAddress,
                      const std::string& body);

// The open dialog's window handle, 0 when none is open (for tests and tools).
uintptr_t CurrentInformDialog();
