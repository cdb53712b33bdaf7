// The inform dialog and the agent's inform run, driven from inside the test process: a
// thread timer acts while the dialog's own loop runs. The shell's handler of "http" is
// pointed at cmd.exe for the tests, so that an opened address leaves a file behind.
#include <windows.h>
#include <richedit.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/AutoInform.h"
#include "package/PackX.h"
#include "setup/UpdateInfo.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "ui/MainWindowParts.h"
#include "ui/StubInformDlg.h"

namespace {

// CurrentInformDialog gives the open dialog's handle as an integer; the tests read a null result
// as no dialog being up.
HWND Dialog() { return reinterpret_cast<HWND>(CurrentInformDialog()); }

// Runs the action once the dialog is up (from inside its message loop).
std::function<void(HWND)> g_action;
// This runs on each 50 ms tick of the thread timer, which the dialog's own message loop
// dispatches. It does nothing until the dialog exists and is visible. The timer is killed and the
// action moved out before it runs, so an action that opens a second dialog or calls WhenUp again
// cannot run this action twice.
void CALLBACK WhenDialogIsUp(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dlg = Dialog();
  if (!dlg || !IsWindowVisible(dlg)) return;
  KillTimer(nullptr, id);
  auto action = std::move(g_action);
  g_action = nullptr;
  if (action) action(dlg);
}
// This is the id that SetTimer returned. With a null window, SetTimer ignores the id passed in and
// makes a new one, so StopWaiting needs the stored value.
UINT_PTR g_timer = 0;
// Only one action can wait at a time: a new call replaces g_action and g_timer.
void WhenUp(std::function<void(HWND)> action) {
  g_action = std::move(action);
  g_timer = SetTimer(nullptr, 0, 50, WhenDialogIsUp);
}
// A call that showed no dialog leaves the timer waiting: it must not act in a later one.
void StopWaiting() {
  g_action = nullptr;
  KillTimer(nullptr, g_timer);
}

// These are the defaults for a show. The body is not empty and the address is empty, so a default
// show has a pane and no button.
struct TShow {
  std::string body = "A notice.";
  std::string address;
  std::string fontName = "Tahoma";
  int fontSize = 8;
  bool rtl = false;
  int width = 600, height = 400;
  uintptr_t owner = 0;
};
// ShowInformDialog runs its own modal loop and returns only after the dialog has closed, so the
// action must be armed first. Its arguments put height before width, unlike the order of the
// fields.
bool Show(const TShow& s, std::function<void(HWND)> action) {
  WhenUp(std::move(action));
  const bool r = ShowInformDialog(s.owner, "New Version", "Download", 0, s.fontSize, s.fontName,
                                  s.rtl, s.height, s.width, s.address, s.body);
  StopWaiting();
  return r;
}

// Each helper returns the dialog's first child of that class, or null when there is none.
HWND Pane(HWND dlg) { return FindWindowExA(dlg, nullptr, "RICHEDIT", nullptr); }
HWND Button(HWND dlg) { return FindWindowExA(dlg, nullptr, "BUTTON", nullptr); }
// GetWindowRect gives screen coordinates. Mapping the rectangle as its two corner points turns it
// into the parent's client coordinates, which are the ones ExpectLayout compares.
RECT InParent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}
RECT Client(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}
// The buffer holds n + 1 chars for the terminator that GetWindowTextA writes, and the resize then
// drops it.
std::string Text(HWND w) {
  const int n = GetWindowTextLengthA(w);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(w, &s[0], n + 1);
  s.resize(static_cast<size_t>(n));
  return s;
}
// When the window answers WM_GETFONT with no font, GetObjectA fails and the zeroed LOGFONTA is
// returned unchanged.
LOGFONTA FontOf(HWND w) {
  LOGFONTA lf{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf;
}

// With a button, the pane ends 43 px above the client bottom and the 160 x 25 button starts 33 px
// above it, which leaves a 10 px gap and 8 px below the button. The centring truncates: a client
// width of 785 gives a left edge of (785 - 160) / 2 = 312.
void ExpectLayout(HWND dlg, bool withButton, const char* when) {
  const RECT c = Client(dlg);
  const RECT p = InParent(Pane(dlg));
  EXPECT_EQ(p.left, 3) << when;
  EXPECT_EQ(p.top, 0) << when;
  EXPECT_EQ(p.right, c.right) << when;
  EXPECT_EQ(p.bottom, withButton ? c.bottom - 43 : c.bottom) << when;
  if (!withButton) {
    EXPECT_EQ(Button(dlg), nullptr) << when;
    return;
  }
  const RECT b = InParent(Button(dlg));
  EXPECT_EQ(b.left, (c.right - 160) / 2) << when;
  EXPECT_EQ(b.top, c.bottom - 33) << when;
  EXPECT_EQ(b.right - b.left, 160) << when;
  EXPECT_EQ(b.bottom - b.top, 25) << when;
}

// The "http" handler of the prefix writes the address it was given into a file.
class OpenedAddress : public ::testing::Test {
protected:
  // This is the shell's open command for "http" under HKEY_CLASSES_ROOT, so SetUp needs write
  // access to that hive.
  static constexpr char kKey[] = "http\\shell\\open\\command";
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    // The record file is named after the process id, so runs of the suite in parallel do not share
    // it.
    record_ = std::string(temp) + "informdlg-opened-" + std::to_string(GetCurrentProcessId()) + ".txt";
    DeleteFileA(record_.c_str());
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    // The size passed leaves one byte free, so the zeroed buffer keeps a terminator even when the
    // stored string has none.
    char old[1024] = {};
    DWORD size = sizeof old - 1;
    // hadOld_ decides in TearDown whether the earlier command is written back or the value is
    // deleted.
    hadOld_ = RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) ==
              ERROR_SUCCESS;
    old_ = old;
    // The shell puts the opened address in place of %1. There is no space before ">", so echo
    // writes no trailing space into the record.
    const std::string cmd = "cmd.exe /c echo %1> \"" + record_ + "\"";
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd.c_str()),
                   static_cast<DWORD>(cmd.size() + 1));
    RegCloseKey(k);
  }
  void TearDown() override {
    HKEY k = nullptr;
    // This puts the earlier command back, or deletes the value if there was none, so the shell's
    // real handler is left as it was found.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kKey, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
      if (hadOld_)
        RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.c_str()),
                       static_cast<DWORD>(old_.size() + 1));
      else
        RegDeleteValueA(k, nullptr);
      RegCloseKey(k);
    }
    DeleteFileA(record_.c_str());
  }
  // What the handler was given, waited for up to the time; empty when nothing was opened.
  std::string Opened(int waitMs = 10000) {
    // The file is polled every 100 ms. A wait of 1500 ms gives 16 tries before the result is
    // empty.
    for (int waited = 0; waited <= waitMs; waited += 100) {
      std::string text;
      HANDLE f = CreateFileA(record_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) {
        char buf[512];
        DWORD n = 0;
        // Only the first 512 bytes are read, which is enough for the first line.
        if (ReadFile(f, buf, sizeof buf, &n, nullptr)) text.assign(buf, n);
        CloseHandle(f);
      }
      const size_t end = text.find_first_of("\r\n");
      // A line ending shows that cmd has finished its echo. Without one, a file caught half
      // written would be taken as a shorter address.
      if (end != std::string::npos) return TrimText(text.substr(0, end));
      Sleep(100);
    }
    return {};
  }
  std::string record_, old_;
  bool hadOld_ = false;
};

// One show takes every reading while the dialog is up, because the class and the dialog exist only
// during ShowInformDialog.
TEST(InformDialog, WindowPlaceClassAndLayoutFollowTheSize) {
  bool classWhileUp = false;
  RECT window{};
  std::string cls;
  TShow s;
  s.address = "http://melvox.test/notice";
  EXPECT_TRUE(Show(s, [&](HWND dlg) {
    WNDCLASSA wc{};
    // The dialog's window class is looked up on this process's module while the dialog is open, to
    // compare with the check after it closes.
    classWhileUp = GetClassInfoA(GetModuleHandleA(nullptr), "VnRichEditBox", &wc) != 0;
    cls = WindowClassName(dlg);
    GetWindowRect(dlg, &window);
    ExpectLayout(dlg, true, "at start");
    // The layout is checked after shrinking and after growing to an odd width, to show that
    // resizing places the pane and the button again.
    SetWindowPos(dlg, nullptr, 0, 0, 420, 260, SWP_NOMOVE | SWP_NOZORDER);
    ExpectLayout(dlg, true, "smaller");
    SetWindowPos(dlg, nullptr, 0, 0, 801, 555, SWP_NOMOVE | SWP_NOZORDER);
    ExpectLayout(dlg, true, "larger, odd width");
    PostMessageA(dlg, WM_CLOSE, 0, 0);
  }));
  // The class name and the window rectangle were captured inside the action, so they can be
  // checked after the dialog has closed.
  EXPECT_EQ(cls, "VnRichEditBox");
  EXPECT_TRUE(classWhileUp);
  // Centred on the screen, at the size asked for (600 x 400 on 1024 x 768: (212, 184)).
  EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - 600) / 2);
  // The vertical centre uses the same rounding down as the horizontal one.
  EXPECT_EQ(window.top, (GetSystemMetrics(SM_CYSCREEN) - 400) / 2);
  EXPECT_EQ(window.right - window.left, 600);
  EXPECT_EQ(window.bottom - window.top, 400);
  // The class that was found while the dialog was up must be gone once the show has returned.
  WNDCLASSA wc{};
  EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "VnRichEditBox", &wc))
      << "the class is unregistered after the show";
  // No dialog handle stays registered after the dialog has closed.
  EXPECT_EQ(Dialog(), nullptr);

  // No address: the pane fills the client area, and there is no button.
  s.address = "  ";
  // An address of spaces only counts as no address.
  EXPECT_TRUE(Show(s, [&](HWND dlg) {
    ExpectLayout(dlg, false, "no address");
    SetWindowPos(dlg, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    ExpectLayout(dlg, false, "no address, resized");
    PostMessageA(dlg, WM_CLOSE, 0, 0);
  }));
}

// The same pane is given rich text and plain text. The bars in the plain text must reach the pane
// unchanged.
TEST(InformDialog, PaneShowsRtfFormattedAndPlainTextAsItStands) {
  struct Case {
    const char* body;
    const char* shown;
  } cases[] = {
      {"{\\rtf1\\ansi Hello {\\b bold} world}", "Hello bold world"},
      {"Plain | text || with bars", "Plain | text || with bars"},
  };
  for (const Case& c : cases) {
    std::string shown;
    bool bold = false, readOnly = false;
    TShow s;
    s.body = c.body;
    Show(s, [&](HWND dlg) {
      HWND p = Pane(dlg);
      shown = Text(p);
      readOnly = GetWindowLongA(p, GWL_STYLE) & ES_READONLY;
      // Chars 6 to 10 of "Hello bold world" are "bold". In the plain case the same range falls on
      // ordinary text.
      CHARRANGE r{6, 10};
      SendMessageA(p, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
      CHARFORMATA cf{};
      cf.cbSize = sizeof cf;
      // With TRUE, the format is the selection's. CFM_BOLD stays in dwMask only when the whole
      // range agrees on bold.
      SendMessageA(p, EM_GETCHARFORMAT, TRUE, reinterpret_cast<LPARAM>(&cf));
      bold = (cf.dwMask & CFM_BOLD) && (cf.dwEffects & CFE_BOLD);
      PostMessageA(dlg, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(TrimText(shown), c.shown);
    EXPECT_TRUE(readOnly);
    // Bold is expected only for a body that holds the RTF bold control word.
    EXPECT_EQ(bold, std::string(c.body).find("\\b ") != std::string::npos) << c.body;
  }
}

// Going by these cases, the pane uses Verdana for Tahoma and for an empty name, but takes Arial as
// given. The button always takes the name as passed, even an empty one.
TEST(InformDialog, FontsAndRightToLeft) {
  struct Case {
    const char* fontName;
    const char* paneFace;
    bool rtl;
  } cases[] = {{"Tahoma", "Verdana", false}, {"", "Verdana", true}, {"Arial", "Arial", false}};
  for (const Case& c : cases) {
    CHARFORMATA pane{};
    pane.cbSize = sizeof pane;
    LOGFONTA button{};
    LONG style = 0, ex = 0;
    TShow s;
    s.fontName = c.fontName;
    s.fontSize = 12;
    s.rtl = c.rtl;
    s.address = "http://melvox.test/";
    Show(s, [&](HWND dlg) {
      // The rich edit answers no WM_GETFONT: its default format holds the face.
      SendMessageA(Pane(dlg), EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&pane));
      button = FontOf(Button(dlg));
      style = GetWindowLongA(Pane(dlg), GWL_STYLE);
      ex = GetWindowLongA(Pane(dlg), GWL_EXSTYLE);
      PostMessageA(dlg, WM_CLOSE, 0, 0);
    });
    EXPECT_STREQ(pane.szFaceName, c.paneFace) << c.fontName;
    EXPECT_STREQ(button.lfFaceName, c.fontName);
    // A negative lfHeight is a character height in pixels, here 12 points converted by
    // PointsToPixels.
    EXPECT_EQ(button.lfHeight, -PointsToPixels(12));
    EXPECT_EQ((style & ES_RIGHT) != 0, c.rtl) << c.fontName;
    EXPECT_EQ((ex & WS_EX_RTLREADING) != 0, c.rtl) << c.fontName;
  }
}

// A STATIC window is used as a plain visible owner with no behaviour of its own.
TEST(InformDialog, OwnerDisabledWhileUpAndOneDialogAtATime) {
  HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  bool ownerEnabled = true, second = true;
  HWND dialogOwner = nullptr;
  TShow s;
  s.owner = reinterpret_cast<uintptr_t>(owner);
  EXPECT_TRUE(Show(s, [&](HWND dlg) {
    ownerEnabled = IsWindowEnabled(owner);
    dialogOwner = GetWindow(dlg, GW_OWNER);
    // This second show is called from inside the first dialog's loop, and it must return false at
    // once without showing anything.
    second = ShowInformDialog(0, "Second", "Download", 0, 8, "Tahoma", false, 200, 200, "", "Two");
    PostMessageA(dlg, WM_CLOSE, 0, 0);
  }));
  EXPECT_FALSE(ownerEnabled);
  EXPECT_EQ(dialogOwner, owner);
  EXPECT_FALSE(second);
  // The owner must be enabled again once the dialog closes.
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// A WM_QUIT posted while the dialog is up ends the dialog's loop, and it must be posted again with
// its exit code so the caller's loop still sees it.
TEST(InformDialog, QuitMessageEndsTheDialogAndIsLeftForTheOuterLoop) {
  TShow s;
  EXPECT_TRUE(Show(s, [](HWND) { PostQuitMessage(7); }));
  EXPECT_EQ(Dialog(), nullptr);
  MSG msg{};
  // The quit message is removed here, so it does not end a later test's loop.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}

// The spaces around the address must be trimmed before the shell gets it.
TEST_F(OpenedAddress, ButtonAndEnterOpenTheAddressAndClose) {
  TShow s;
  s.address = " http://melvox.test/notice?id=1 ";
  EXPECT_TRUE(Show(s, [](HWND dlg) { SendMessageA(Button(dlg), BM_CLICK, 0, 0); }));
  EXPECT_EQ(Opened(), "http://melvox.test/notice?id=1");
  EXPECT_EQ(Dialog(), nullptr);

  // The record is deleted so that the Enter case must write it again.
  DeleteFileA(record_.c_str());
  HWND focused = nullptr;
  EXPECT_TRUE(Show(s, [&](HWND) {
    focused = GetFocus();
    // Enter is sent to whichever control has the focus, to show that the key works without a click
    // on the button.
    PostMessageA(focused, WM_KEYDOWN, VK_RETURN, 0);
  }));
  EXPECT_NE(focused, nullptr);
  EXPECT_EQ(Opened(), "http://melvox.test/notice?id=1");
}

// Closing from the system menu and pressing Escape on the button both end the dialog, and neither
// may run the handler. The short wait covers both shows at once.
TEST_F(OpenedAddress, ClosingOpensNothing) {
  TShow s;
  s.address = "http://melvox.test/notice";
  EXPECT_TRUE(Show(s, [](HWND dlg) { PostMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); }));
  EXPECT_TRUE(Show(s, [](HWND dlg) { PostMessageA(Button(dlg), WM_KEYDOWN, VK_ESCAPE, 0); }));
  EXPECT_EQ(Opened(1500), "");
}

// With an empty body there is no dialog at all. The address is opened and the show counts as done,
// while an empty body with no address returns false.
TEST_F(OpenedAddress, EmptyBodyOpensTheAddressWithoutADialog) {
  bool dialogSeen = false;
  auto seen = [&](HWND) { dialogSeen = true; };
  TShow s;
  s.body = "";
  s.address = "http://melvox.test/direct";
  EXPECT_TRUE(Show(s, seen));
  EXPECT_EQ(Opened(), "http://melvox.test/direct");
  s.address = "";
  EXPECT_FALSE(Show(s, seen));
  EXPECT_FALSE(dialogSeen);
}

// An address from the downloaded description that is not a web address is never handed
// to the shell: no button with a body, nothing (and false) without one. The address here
// is a batch file that would leave the record behind if it ran.
TEST_F(OpenedAddress, ProgramPathIsNotOffered) {
  // The batch file sits next to the record, so running it would write "ran" into the file that
  // Opened reads.
  const std::string batch = record_ + ".bat";
  HANDLE f = CreateFileA(batch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  const std::string script = "@echo ran> \"" + record_ + "\"\r\n";
  DWORD n = 0;
  WriteFile(f, script.data(), static_cast<DWORD>(script.size()), &n, nullptr);
  CloseHandle(f);
  TShow s;
  s.address = batch;
  // The sentinel is not null, so the check below proves that the action really found no button.
  HWND button = reinterpret_cast<HWND>(1);
  EXPECT_TRUE(Show(s, [&](HWND dlg) {
    button = Button(dlg);
    PostMessageA(dlg, WM_KEYDOWN, VK_RETURN, 0);  // Enter has no button to press
    PostMessageA(dlg, WM_CLOSE, 0, 0);
  }));
  EXPECT_EQ(button, nullptr);
  s.body = "";
  // A null action is enough, because without a body no dialog comes up.
  EXPECT_FALSE(Show(s, nullptr));
  EXPECT_EQ(Opened(1500), "");
  // The batch file does run when the shell is asked, so the record would have shown it.
  ShellExecuteA(nullptr, nullptr, batch.c_str(), nullptr, nullptr, SW_HIDE);
  EXPECT_EQ(Opened(), "ran");
  DeleteFileA(batch.c_str());
}

// ---- The agent's inform run ----

const std::string kToken = "melvox-inform-token";

// A prepared inform file stands in for the download: the fetch copies it into the agent's
// folder as the real fetch would.
struct TFakeFetch {
  // These fields record the arguments of the last fetch and count the calls, for the tests to
  // check.
  std::string content;
  bool succeed = true;
  int calls = 0;
  std::string url, name;
  int kind = 0;
  std::string folder;
};
TFakeFetch g_fetch;
// The fetch writes the prepared content under the file-name part of fileName in the test folder
// and gives that path back. When succeed is false, it fails with the error "404" and writes
// nothing.
bool FakeFetch(const std::string& url, const std::string& fileName, int kind, std::string& path,
               std::string& error) {
  ++g_fetch.calls;
  g_fetch.url = url;
  g_fetch.name = fileName;
  g_fetch.kind = kind;
  if (!g_fetch.succeed) {
    error = "404";
    return false;
  }
  const std::string target = g_fetch.folder + ExtractFileName(fileName);
  path = target;
  HANDLE f = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // When the file cannot be created, the fetch fails without setting an error.
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  WriteFile(f, g_fetch.content.data(), static_cast<DWORD>(g_fetch.content.size()), &n, nullptr);
  CloseHandle(f);
  return true;
}

// This records each state that the inform run reports through its callback, in order.
std::vector<int> g_states;
void RecordState(int s) { g_states.push_back(s); }

std::string g_trace;
// This collects all debug output while a fixture is active, so the tests can look for step markers
// and reasons.
void TraceSink(const char* text, size_t length) { g_trace.append(text, length); }

// The status listener: a window of this process that notes each notification as
// "code,value " (the dialog's own loop dispatches them while it is up).
constexpr UINT kListenerMessage = WM_APP + 41;
std::string g_notes;
// This turns each status message into "wParam,lParam " in g_notes and passes every other message
// on unchanged.
LRESULT CALLBACK ListenerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kListenerMessage) {
    g_notes += std::to_string(wp) + "," + std::to_string(lp) + " ";
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// The fixture inherits the redirected "http" handler and its record, so the tests can see whether
// the run opened an address.
class AutoInformRun : public OpenedAddress {
protected:
  void SetUp() override {
    OpenedAddress::SetUp();
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    // The folder path ends in a backslash, because FakeFetch and RemoveFiles append file names to
    // it directly.
    folder_ = std::string(temp) + "autoinform-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder_.c_str(), nullptr);
    // The same ScrambleToken(kToken) goes into the settings and into the inform file, and the run
    // must match them: "wrong token" and "damaged token" break that match.
    info_.settingsBlock = "|http://updates.melvox.test|product.setup.info|Agent.exe|" +
                          ScrambleToken(kToken) + "|0|";
    exe_ = folder_ + "Agent.exe";
    // Both description paths follow from the agent's path and the settings. Prepare fills the
    // files on these paths.
    infoPath_ = UpdateDescriptionPath(exe_, info_);
    savedPath_ = SavedDescriptionPath(exe_, info_);
    // The earlier sink is kept so that TearDown can put it back.
    oldSink_ = SetDebugSink(TraceSink);
    WNDCLASSA wc{};
    wc.lpfnWndProc = ListenerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "InformTestListener";
    RegisterClassA(&wc);
    // HWND_MESSAGE makes a message-only window, which receives posted notifications but is never
    // shown.
    listener_ = CreateWindowExA(0, "InformTestListener", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    SetStatusListener(listener_, kListenerMessage);
    Prepare();
  }
  void TearDown() override {
    SetStatusListener(nullptr, 0);
    DestroyWindow(listener_);
    SetDebugSink(oldSink_);
    RemoveFiles();
    RemoveDirectoryA(folder_.c_str());
    OpenedAddress::TearDown();
  }
  void RemoveFiles() {
    DeleteFileA(infoPath_.c_str());
    DeleteFileA(savedPath_.c_str());
    DeleteFileA((folder_ + "notice.txt").c_str());
  }
  // Fresh description files, fetch, traces and notes.
  void Prepare() {
    // The new version 7 and the saved version 5 set up a pending update. s34 becomes the dialog's
    // title, and AutoInformW and AutoInformH its size.
    RemoveFiles();
    WriteIniString(infoPath_, "NewSetup", "DownloadURL_UPDATE", "http://updates.melvox.test/p");
    WriteIniString(infoPath_, "NewSetup", "VersionNew", "7");
    WriteIniString(infoPath_, "General", "AutoInform", "1");
    WriteIniString(infoPath_, "AutoInform", "NameOfInformFile", "notice.txt");
    WriteIniString(infoPath_, "AutoInform", "AutoInformW", "500");
    WriteIniString(infoPath_, "AutoInform", "AutoInformH", "300");
    WriteIniString(savedPath_, "OriginalSetup", "VersionOriginal", "5");
    WriteIniString(savedPath_, "AutoUpdate", "s34", "News for you");
    g_fetch = TFakeFetch{};
    g_fetch.folder = folder_;
    // The token is the second bar-separated field, and everything after the fourth bar is the
    // body, bars included.
    g_fetch.content = "x|" + ScrambleToken(kToken) + "|a|b|Body with | bar";
    g_states.clear();
    g_trace.clear();
    // Messages left from an earlier run are dispatched before g_notes is cleared, so they cannot
    // show up in this test's notes.
    Notifications();
    g_notes.clear();
  }
  bool Run(std::function<void(HWND)> action) {
    WhenUp(std::move(action));
    // The thread timer armed by WhenUp is served by the dialog loop inside PerformAutoInform.
    const bool r = PerformAutoInform({exe_, info_, 0, FakeFetch, RecordState});
    StopWaiting();
    return r;
  }
  // Runs with any dialog closed at once; dialogSeen tells whether one came up.
  bool RunClosingAnyDialog(bool& dialogSeen) {
    dialogSeen = false;
    return Run([&](HWND dlg) {
      dialogSeen = true;
      PostMessageA(dlg, WM_CLOSE, 0, 0);
    });
  }
  // The notifications so far, as "code,value " items.
  std::string Notifications() {
    MSG m;
    while (PeekMessageA(&m, listener_, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return g_notes;
  }
  bool Traced(const std::string& line) { return g_trace.find(line) != std::string::npos; }
  // The saved file is read again on each call, so the value is what the run has just written.
  int32_t VersionOriginal() { return TSavedDescription(savedPath_).VersionOriginal(); }
  int32_t VersionInformed() { return TSavedDescription(savedPath_).VersionInformed(); }

  std::string folder_, exe_, infoPath_, savedPath_;
  TGFileInfo info_;
  HWND listener_ = nullptr;
  DebugSink oldSink_ = nullptr;
};

// VersionOriginal is written again in each round, so both the scrambled and the plain file start
// from the same saved state.
TEST_F(AutoInformRun, ScrambledAndPlainFilesAreShownAndCountAsSeen) {
  const std::string plain = g_fetch.content;
  for (const std::string& content : {ScrambleText(plain, TScramble::Scramble, false), plain}) {
    WriteIniString(savedPath_, "OriginalSetup", "VersionOriginal", "5");
    g_fetch.content = content;
    g_fetch.calls = 0;
    std::string title, body;
    RECT window{};
    EXPECT_TRUE(Run([&](HWND dlg) {
      title = WindowText(dlg);
      body = Text(Pane(dlg));
      GetWindowRect(dlg, &window);
      PostMessageA(dlg, WM_CLOSE, 0, 0);
    })) << content;
    EXPECT_EQ(g_fetch.calls, 1);
    EXPECT_EQ(g_fetch.url, "http://updates.melvox.test/p");
    EXPECT_EQ(g_fetch.name, "notice.txt");
    EXPECT_EQ(g_fetch.kind, 3);
    EXPECT_EQ(title, "News for you");
    EXPECT_EQ(body, "Body with | bar");
    EXPECT_EQ(window.right - window.left, 500);
    EXPECT_EQ(window.bottom - window.top, 300);
    // Recorded as seen, so the cycle does not show the notice again; the installed version
    // stays, so that an update to 7 is still offered.
    EXPECT_EQ(VersionInformed(), 7);
    EXPECT_EQ(VersionOriginal(), 5);
  }
  // Each of the two runs reports state 2 once.
  EXPECT_EQ(g_states, (std::vector<int>{2, 2}));
  EXPECT_EQ(Notifications(), "41,1 41,2 41,1 41,2 ");
  size_t at = 0;
  // Each search starts where the marker before it was found, so the four markers must appear in
  // order.
  for (int step = 1; step <= 4; ++step) {
    const std::string marker = " ==== PerformAutoInform-" + std::to_string(step) + " ====";
    const size_t found = g_trace.find(marker, at);
    ASSERT_NE(found, std::string::npos) << marker;
    at = found;
  }
  EXPECT_EQ(Opened(500), "") << "closing the dialog opens nothing";
}

TEST_F(AutoInformRun, NothingShownAndVersionKept) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool fetched;  // the fetch is asked
    // asked defaults to false, so only the last case expects the run to reach step 4.
    bool asked = false;  // the dialog is asked for (and refuses an empty body)
  } cases[] = {
      {"wrong token", [] { g_fetch.content = "x|" + ScrambleToken("other") + "|a|b|Hi"; }, true},
      {"damaged token", [] { g_fetch.content = "x|" + kToken + "|a|b|Hi"; }, true},
      {"fetch fails", [] { g_fetch.succeed = false; }, true},
      {"no inform file named",
       [this] { WriteIniString(infoPath_, "AutoInform", "NameOfInformFile", ""); }, false},
      {"no location",
       [this] { WriteIniString(infoPath_, "NewSetup", "DownloadURL_UPDATE", ""); }, false},
      {"empty body and no address",
       [] { g_fetch.content = "x|" + ScrambleToken(kToken) + "|a|b|"; }, true, true},
  };
  for (const Case& c : cases) {
    Prepare();
    c.prepare();
    bool dialogSeen = false;
    EXPECT_FALSE(RunClosingAnyDialog(dialogSeen)) << c.name;
    EXPECT_FALSE(dialogSeen) << c.name;
    EXPECT_EQ(g_fetch.calls, c.fetched ? 1 : 0) << c.name;
    EXPECT_EQ(VersionOriginal(), 5) << c.name;
    EXPECT_EQ(VersionInformed(), 0) << c.name;
    // Status notes appear only for runs that reached the fetch.
    EXPECT_EQ(Notifications(), c.fetched ? "41,1 41,2 " : "") << c.name;
    EXPECT_TRUE(Traced(" ==== PerformAutoInform-1 ====")) << c.name;
    EXPECT_EQ(Traced(" ==== PerformAutoInform-4 ===="), c.asked) << c.name;
  }
}

// A notice the dialog cannot take (60,000 nested groups crashed the rich-text control, a
// body of megabytes froze it) is not shown, with its reason traced, and counts as seen so
// that no later probe fetches it again; the installed version stays.
TEST_F(AutoInformRun, NoticeTooLargeOrTooDeepIsRefusedAndCountsAsSeen) {
  // This is a valid head with the right token. Each case then changes only the body.
  const std::string head = "x|" + ScrambleToken(kToken) + "|a|b|";
  struct Case { const char* name; std::string body; const char* reason; } cases[] = {
      {"60000 nested groups", "{\\rtf1 " + std::string(60000, '{') + "deep", "nest deeper than"},
      {"a body over the limit", std::string(kMaxInformBodyBytes + 1, 'a'), "bytes, more than"},
      {"a 5 MB file", std::string(5 << 20, 'a'), "the inform file has"},
  };
  for (const Case& c : cases) {
    Prepare();
    g_fetch.content = head + c.body;
    bool dialogSeen = false;
    EXPECT_FALSE(RunClosingAnyDialog(dialogSeen)) << c.name;
    EXPECT_FALSE(dialogSeen) << c.name;
    EXPECT_TRUE(Traced(" PerformAutoInform: notice not shown: ")) << c.name;
    EXPECT_TRUE(Traced(c.reason)) << c.name << g_trace.substr(0, 2000);
    // A refused notice still records version 7 as informed, which is the behaviour this test
    // checks.
    EXPECT_EQ(VersionInformed(), 7) << c.name;
    EXPECT_EQ(VersionOriginal(), 5) << c.name;
  }
}

// An empty body with an address opens it at once and counts as shown.
TEST_F(AutoInformRun, EmptyBodyWithAddressOpensItAndCountsAsSeen) {
  // The spaces around the address must be trimmed before it is opened.
  WriteIniString(infoPath_, "AutoInform", "DownloadURL_INFORM", "  http://melvox.test/direct  ");
  g_fetch.content = "x|" + ScrambleToken(kToken) + "|a|b|";
  bool dialogSeen = false;
  // No dialog comes up, so the action must never run.
  EXPECT_TRUE(Run([&](HWND) { dialogSeen = true; }));
  EXPECT_FALSE(dialogSeen);
  EXPECT_EQ(Opened(), "http://melvox.test/direct");
  EXPECT_EQ(VersionInformed(), 7);
}

}  // namespace
