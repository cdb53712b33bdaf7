// What melvox-pack's commands share: the exit codes of the help text, the usage
// complaint, and the commands that live in files of their own.
#pragma once
#include <string>

enum ExitCode { kOk = 0, kUnsound = 1, kUsage = 2, kBadInput = 3, kWriteFailed = 4 };

// Says why on stderr, points to --help, and returns kUsage.
int Usage(const std::string& why);

// pack_inspect.cpp
int Inspect(int argc, char** argv);
int Verify(int argc, char** argv);
// pack_publish.cpp
int Publish(int argc, char** argv);
int Inform(int argc, char** argv);
int KeyGen(int argc, char** argv);
int Sign(int argc, char** argv);
int Token(int argc, char** argv);
