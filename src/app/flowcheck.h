// The flow check ("巡检"): for chosen accounts, a dry run of the whole publish flow with the
// program's own sample video (upload, title, cover, originality, up to and excluding the
// save: nothing is saved or published), every step's screenshot kept in the data folder.
// A page change that would break every publish overnight is found in the morning check
// instead, with the step that failed and its screenshot.
//
// Files: <data>/checks/巡检样片.mp4 (the sample), <data>/checks/<account id>/<YYYYMMDD-HHMMSS>/
// (a run's step screenshots and pages), <data>/checks/last.json (each account's last check).
//
// Thread-safety: FlowChecks locks itself; a check runs on its task's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/record.h"
#include "mp/types.h"

namespace lanwo::app {

class App;

struct CheckRecord {
  std::string accountId;
  std::string nickName;
  std::string at;     // "2006-01-02 15:04", local
  bool ok = false;
  std::string step;   // the last step reached (its snapshot's name, "07-agreed"); "" before the first
  std::string stepText;  // the step in the user's words
  std::string error;  // why it failed; "" when it passed
  std::string shot;   // the step's screenshot, relative to the data folder ("checks/…/07-agreed.png"); may be ""
  std::string dir;    // the run's folder, relative to the data folder
};
Json checkRecordJSON(const CheckRecord& r);

// The user's words for a step snapshot's name ("03-uploaded" → "上传视频").
std::string checkStepText(const std::string& step);

class FlowChecks {
 public:
  explicit FlowChecks(std::string dataDir);  // reads last.json when there is one
  std::map<std::string, CheckRecord> last() const;
  // Keeps the record as its account's last check (and saves the file; its failure is the error).
  Status put(const CheckRecord& r);
  uint64_t Version() const;
  // One check run at a time: false when one runs; end() when it is over.
  bool begin() { return !running_.exchange(true); }
  void end() { running_ = false; }

 private:
  std::atomic<bool> running_{false};
  const std::string dataDir_;
  mutable std::mutex mu_;
  std::map<std::string, CheckRecord> last_;  // guarded by mu_
  uint64_t version_ = 0;                     // guarded by mu_
};

// Checks one account (its record is kept and, when it failed, an alert raised).
CheckRecord runFlowCheck(App& app, const Ctx& ctx, const Logger& log, const mp::Account& acc);

// Starts a task that checks the accounts one after another: status 200 and the task id, 400
// with the message (no such account, none given), 409 while a batch is live.
struct CheckStart {
  int status = 0;
  std::string taskId;
  std::string error;
};
CheckStart startFlowChecks(App& app, const std::vector<std::string>& accountIds);

}  // namespace lanwo::app
