// The resumable queue of a batch run: the videos still to do, kept in <data>/batch_queue.json
// so that a run that was stopped, gave up, or whose program ended can be resumed.
//
// The file is written whole on every change, crash-safely (temporary file, flush, rename,
// flush the folder): a crash leaves the previous queue or the new one, never a broken file.
// A file that is broken anyway (written by hand, or by something else) is reported as no
// queue, the fault goes to the log, and the file is moved aside so it is neither lost nor
// read again.
//
// Thread-safety: a BatchQueue is a plain value owned by one run; the file functions may be
// called from any thread (the last write wins).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/record.h"
#include "base/timeutil.h"
#include "mp/types.h"
#include "mp/video.h"

namespace lanwo::batch {

// One video of a run.
struct BatchJob {
  mp::VideoItem item;
  std::string dir;  // the folder it was found in (the scanning account's, trimmed)
};

// The queue file's content.
struct BatchQueue {
  Time createdAt;
  int64_t intervalMin = 0;  // the run's interval in whole minutes
  bool original = true;
  int64_t total = 0;  // videos when the queue was made
  std::vector<std::string> accountIds;  // the run's accounts, in run order
  std::vector<BatchJob> items;          // videos not yet published, in run order
};

const Members<BatchJob>& batchJobMembers();
const Members<BatchQueue>& batchQueueMembers();
Json batchJobJSON(const BatchJob& j);
Json batchQueueJSON(const BatchQueue& q);
Status readBatchJob(const Json& v, BatchJob& out);
// Reads a queue; a total below zero or below the number of items becomes the number of items.
Status readBatchQueue(const Json& v, BatchQueue& out);

// <dataDir>/batch_queue.json
std::string queuePath(const std::string& dataDir);

// A queue for a new run: made now, interval truncated to whole minutes, every job, the
// accounts' ids in order.
BatchQueue newQueue(Time now, Duration interval, bool original, const std::vector<BatchJob>& jobs,
                    const std::vector<mp::Account>& accounts);

// Same video file as stored text: both trimmed, letter case ignored. (Folders have their own
// rule: publish::sameFolderText.)
bool sameFileText(std::string_view a, std::string_view b);

// The jobs of a queue file that may run again. The file is only a list of names that
// anything able to write the data folder could have changed, so a job is kept only when a
// fresh ScanVideoDir of the video folder of one of accounts lists the same video (paths
// compared resolved, links followed); the kept job then takes its path, cover and folder
// (the account's trimmed videoDir) from that scan, and keeps the queue's title, description,
// topics and originality. Every other job (a file elsewhere, the data folder's own files, a
// link out of a folder, a path with a NUL byte, a video of an account not in accounts, a
// second entry for one video) is dropped with one line on log naming it, and is never
// published. Order is kept. log may be null.
std::vector<BatchJob> admitJobs(const std::vector<BatchJob>& jobs, const std::vector<mp::Account>& accounts,
                                const Logger& log);

// Writes the whole queue (indented JSON) crash-safely.
Status saveQueue(const std::string& path, const BatchQueue& q);
// The queue in the file; none when the file is absent or holds no items. A file that cannot
// be read or parsed is none too: log gets a line naming the fault, and the file is renamed
// to "<path>.bad-<YYYYMMDD-HHMMSS>" (log may be null).
std::optional<BatchQueue> loadQueue(const std::string& path, const Logger& log);
// Deletes the file; an absent file is no failure.
Status clearQueue(const std::string& path);

// A run's queue with its file: each job's JSON text is made once, so that the save after
// every publish writes the cached texts instead of encoding a thousand jobs again. The text
// is exactly what saveQueue writes.
class QueueFile {
 public:
  QueueFile(std::string path, BatchQueue q);
  const BatchQueue& queue() const { return q_; }
  const std::string& path() const { return path_; }
  // Removes every job whose path is path (sameFileText); the others keep their order, the
  // texts kept in step.
  void markDone(const std::string& path);
  // The file's text: toJSONIndent(batchQueueJSON(queue())).
  std::string text() const;
  // Writes text() crash-safely (saveFile).
  Status save() const;

 private:
  std::string path_;
  BatchQueue q_;
  std::vector<std::string> itemTexts_;  // one per job of q_.items, indented as inside the file
  std::string head_, tail_;             // the text before the first item and after the last
};

}  // namespace lanwo::batch
