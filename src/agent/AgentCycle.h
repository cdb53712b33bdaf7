// The update cycle of the agent's X_ copy, driven by its window: one tick a second
// decides whether to probe; a probe fetches the update description, decides
// (GetOkToPerformAU) and then performs the update or shows the notice.
//
//   Tick -> Probe -> PerformShot -> fetch the description -> decide
//                                -> PerformAutoUpdate: ask, fetch, ask, end the product,
//                                   run the update setup, tell, start the product
//                                -> or the notice (agent/AutoInform.h)
//
// Everything one copy's cycle knows lives in one object, made when the copy's window
// starts; tests make a fresh one.
#pragma once
#include <cstdint>
#include <string>

#include "agent/AgentFetch.h"
#include "agent/AgentValues.h"
#include "agent/ProbeRules.h"
#include "agent/Rollback.h"

class TUpdateDescription;

class TAgentCycle {
public:
  TAgentCycle();

  // The window's hooks: the one-second timer, wm_AgentMsg, wm_ShutDown and "/SleepX=".
  void Tick();
  intptr_t Value(intptr_t code, intptr_t value);
  void ShutDown(intptr_t countdown);
  void SetTimerCount(int64_t count);
  // Whether an update's setup run failed in this copy (it then ends with AgentFailed).
  bool UpdateFailed() const { return updateFailed_; }

private:
  enum class TRunMode { Background, ManualRunning, ManualRequested };
  // How an update attempt ended, beyond its boolean.
  enum class TUpdateEnd { Installed, NothingToDo, Declined, Failed };

  // Test mode, read anew when forced or 30 s after the last read.
  bool ReadTestMode(bool force);
  // What an idle tick needs of the saved description, read again only when the file's
  // time has changed: a tick with nothing to do costs one look at that time.
  void RefreshSaved();
  TFetchContext FetchContext() const;
  bool Background() const { return runMode_ != TRunMode::ManualRunning; }

  void Probe();
  void PerformShot();
  bool JustDownloadInfoFile();
  bool GetOkToPerformAU(bool fetched, int& code, std::string& reason);
  bool CheckUpdateFileSize();
  int ProbeDueNow();
  void ConfirmProbe(int& status);
  void TellProbeResult(bool fetched, const TFetchResult& fetch, int code, const std::string& reason);

  bool PerformAutoUpdate();
  TUpdateEnd UpdateSteps();
  bool AskBeforeDownload(const TUpdateDescription& d);
  TFetchResult FetchUpdateFile(const TUpdateDescription& d);
  bool AskBeforeInstall(const TUpdateDescription& d);
  bool EndProduct(const TUpdateDescription& d, const std::string& processPath);
  bool RunUpdateSetup(const TUpdateDescription& d, const std::string& updateFile);
  bool TellFinished(const TUpdateDescription& d, bool installed, bool restart);
  void ReStartAutoUpdateExe();
  bool PerformAutoInformStep();

  // A failed fetch or a refused file: a box for the user who asked for the check, the
  // debug stream and the agent log always (a background run waits for nobody).
  void ReportFetchFailure(const TFetchResult& r, bool confirmDownload);
  void ErrorBox(const std::string& text);

  TAgentFetch fetch_;
  uint64_t savedWriteTime_ = 0;  // of the saved description when last read; 0: not read
  int64_t probeInterval_ = 0;
  int64_t probeLast_ = 0;
  int64_t probeNotBefore_ = 0;  // a busy server's Retry-After (agent/ProbeRules.h)
  uint32_t spreadSeed_ = 0;     // the installation's, drawn once and kept in the saved description
  int64_t agentStart_ = 0;      // NowSeconds of this copy's first look at the probe time
  bool testMode_ = false;
  std::string testFolder_;
  uint32_t testModeReadTick_ = 0;
  TAgentState state_ = TAgentState::Idle;
  TRunMode runMode_ = TRunMode::Background;
  int32_t quitCountdown_ = -1;
  int32_t timerCount_ = -3;  // the first probe comes at the fourth tick
  bool probingEnabled_ = true;
  bool forceProbe_ = false;
  bool justFetch_ = false;
  bool tickBusy_ = false;
  bool updateFailed_ = false;
  bool rollbackPending_ = false;  // an update's folder is not whole again yet: no probe
  TRecovery recovery_;
  TUpdateEnd lastUpdateEnd_ = TUpdateEnd::NothingToDo;
};
