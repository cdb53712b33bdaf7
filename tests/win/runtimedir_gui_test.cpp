// A run-time directory that is not found tells the user when its descriptor asks for it,
// with the language ini's text when there is one. The box is read and closed from a
// thread timer while its own loop runs.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "env/RunTimeDir.h"
#include "language/LangRes0.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "ui/VnMsgBox.h"

namespace {

std::string g_boxText;
int g_boxes = 0;

void CALLBACK ReadAndCloseBox(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = static_cast<HWND>(CurrentMsgBoxWindow());
  if (!box || !IsWindowVisible(box)) return;
  KillTimer(nullptr, id);
  ++g_boxes;
  char text[1024] = {};
  GetWindowTextA(FindWindowExA(box, nullptr, "RICHEDIT", nullptr), text, sizeof text);
  g_boxText = text;
  SendMessageA(FindWindowExA(box, nullptr, "BUTTON", nullptr), BM_CLICK, 0, 0);
}

std::string TempDirOfTest() {
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string dir = std::string(tmp) + "melvox-rtd-gui-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

std::string Missing(int n) {
  // App Paths of a program that is not there; fields 16 and 17 on.
  std::string d = "|1|melvox-rtd-nowhere.exe|";
  for (int field = 2; field < 22; ++field) d += std::string(field == 16 || field == 17 ? "1" : "") + "|";
  SetRunTimeDirDescriptor(n, d);
  g_boxText.clear();
  SetTimer(nullptr, 0, 50, ReadAndCloseBox);
  return RunTimeDir(n);
}

TEST(RunTimeDirNotFound, TellsTheUser) {
  ClearRunTimeDirMissing();
  EXPECT_EQ(Missing(1), "");
  EXPECT_EQ(g_boxes, 1);
  EXPECT_NE(g_boxText.find("RunTimeDir (melvox-rtd-nowhere.exe)"), std::string::npos) << g_boxText;
  EXPECT_NE(g_boxText.find("Not Found!"), std::string::npos) << g_boxText;
  EXPECT_TRUE(RunTimeDirMissing());
}

// The language ini beside the program has its own text. It lies beside the executable, so
// this part runs in a copy of the test in a folder of its own, where no other test
// writes a language ini at the same time.
TEST(RunTimeDirNotFound, TextFromTheLanguageIni) {
  char flag[8] = {};
  if (GetEnvironmentVariableA("MELVOX_RTD_INI_CHILD", flag, sizeof flag)) {
    CreateDirectoryA((ExeDir() + "HELP").c_str(), nullptr);
    CreateDirectoryA((ExeDir() + "HELP\\English").c_str(), nullptr);
    ASSERT_TRUE(WriteFileData(LanguageIniPath(), "[STRINGS]\r\nRunTimeDir_01=Folder of <?> is missing\r\n",
                              0, false, nullptr));
    EXPECT_EQ(Missing(2), "");
    EXPECT_EQ(g_boxes, 1);
    EXPECT_NE(g_boxText.find("Folder of melvox-rtd-nowhere.exe is missing"), std::string::npos) << g_boxText;
    EXPECT_EQ(RunTimeDir(2), "");  // kept: no second box
    EXPECT_EQ(g_boxes, 1);
    return;
  }
  const std::string dir = TempDirOfTest();
  const std::string copy = dir + "rtd_gui_copy.exe";
  ASSERT_TRUE(CopyFileA(OwnExeName().c_str(), copy.c_str(), FALSE));
  SetEnvironmentVariableA("MELVOX_RTD_INI_CHILD", "1");
  std::string cmd = "\"" + copy + "\" --gtest_filter=RunTimeDirNotFound.TextFromTheLanguageIni";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      dir.c_str(), &si, &pi);
  SetEnvironmentVariableA("MELVOX_RTD_INI_CHILD", nullptr);
  ASSERT_TRUE(started);
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DeleteDirTree(dir, true, nullptr);
  EXPECT_EQ(code, 0u);
}

}  // namespace
