// The agent's fetches: the update description (read into memory, checked, then stored
// beside the agent), and the update or inform file it announces (fetched into a folder
// made fresh for the probe inside the run's private folder, under a name checked as a
// plain file name, and held unchanged from its checks until the probe lets it go).
//
// A fetch reports its end as a value; the cycle decides what the user sees of it.
#pragma once
#include <memory>
#include <string>

enum class TFetchKind : int { Description = 1, UpdateFile = 2, InformFile = 3 };

enum class TFetchEnd {
  Fetched,     // there and sound
  NotFetched,  // the transfer or copy failed, or nothing was there
  Refused,     // a name, token, size, hash or signature that must not be used
};

struct TFetchResult {
  TFetchEnd end = TFetchEnd::NotFetched;
  std::string source;  // where it was fetched from (a folder path or an address)
  std::string path;    // where the update or inform file lies now
  std::string error;   // why not, as the user and the agent log read it
  bool ok() const { return end == TFetchEnd::Fetched; }
};

// How the probe runs: test mode replaces every location with its folder; a manual check
// shows the transfer in the stub's own window.
struct TFetchContext {
  bool testMode = false;
  std::string testFolder;
  bool manualCheck = false;
};

class TAgentFetch {
public:
  TAgentFetch();
  ~TAgentFetch();
  TAgentFetch(const TAgentFetch&) = delete;
  TAgentFetch& operator=(const TAgentFetch&) = delete;

  // Fetches name from location (a folder or an http(s) address). One update or inform
  // file at a time is held; a new fetch lets the last one go.
  TFetchResult Fetch(const TFetchContext& context, const std::string& location, const std::string& name,
                     TFetchKind kind);
  // Lets go of what this probe fetched and removes the run's private folder holding it.
  void End();
  // Removes the private folder a killed agent's probe left (named in the saved description).
  static void RemoveLeftRunFolder();

private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// The agent's two settings files beside it.
std::string AgentSavedPath();
std::string AgentDescriptionPath();
// Replaces the target with the data in one step: a reader never meets half a file, and a
// failed write leaves the old file as it was.
bool WriteWholeFile(const std::string& target, const std::string& data);
