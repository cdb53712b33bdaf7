// The download routines where no server answers, and the loading of WinINet: from the
// system folder only, and again after it was freed.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "net/InetHTTP.h"
#include "support/Files.h"
#include "support/Utils.h"

namespace {

// Nothing listens on port 1 of the loopback: the connection is refused at once.
constexpr char kNoServer[] = "http://127.0.0.1:1/dir/setup.exe";

class NoServer : public ::testing::Test {
protected:
  void SetUp() override {
    char buf[MAX_PATH];
    GetTempPathA(MAX_PATH, buf);
    dir_ = std::string(buf) + "melvox-inet-" + std::to_string(GetCurrentProcessId());
    DeleteDirTree(dir_, true, nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    target_ = dir_ + "\\setup.exe";
    ASSERT_TRUE(WriteFileData(target_, "old", 0, false, nullptr));
    SetDownloadTimeoutForTests(5000);
  }
  void TearDown() override {
    SetDownloadTimeoutForTests(0);
    DeleteDirTree(dir_, true, nullptr);
  }
  std::string Download(const std::string& url) {
    std::string content = "stale", error;
    DownloadFile(0, url, target_, content, nullptr, error);
    EXPECT_EQ(content, "");
    return error;
  }
  std::string dir_, target_;
};

TEST_F(NoServer, RefusedLeavesTheTargetAndLoadsAgainAfterUnload) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string error = Download(kNoServer);
    EXPECT_EQ(error.rfind(std::string("Unable to open Internet Connection: ") + kNoServer + " (", 0), 0u)
        << error;
    std::string old;
    EXPECT_TRUE(ReadFilePart(target_, 0, old, 0));
    EXPECT_EQ(old, "old");
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir_ + "\\*.*").c_str(), &fd);
    int files = 0;
    do files += !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    EXPECT_EQ(files, 1);  // no partial file for a request that never opened
    UnloadWinInet();      // the next round loads the library and its functions again
  }
  EXPECT_EQ(HTTP_GetFileSize(kNoServer), -1);
}

TEST_F(NoServer, LibraryComesFromTheSystemFolder) {
  Download(kNoServer);
  HMODULE lib = GetModuleHandleA("wininet.dll");
  ASSERT_NE(lib, nullptr);
  char path[MAX_PATH], system[MAX_PATH];
  GetModuleFileNameA(lib, path, MAX_PATH);
  GetSystemDirectoryA(system, MAX_PATH);
  EXPECT_TRUE(SameText(ExtractFilePath(path), TrailingBackslash(system, true))) << path;
}

TEST_F(NoServer, OnlyWebAddresses) {
  for (const char* url : {"file://C:/windows/win.ini", "ftp://127.0.0.1/setup.exe"}) {
    EXPECT_EQ(Download(url), std::string("Unable to open Internet Connection: ") + url + " (not a web address)");
  }
}

}  // namespace
