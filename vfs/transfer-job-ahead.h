// Copying the small files of a folder ahead of the transfer job, on helper threads, into files
// without a name. The job names each one when its turn comes, in its own order, and with its own
// questions, progress and monitor feed; what it never names (a cancel, an answer that ends the
// job, a failure) vanishes with its descriptor, so nobody ever sees that it was made. Whatever
// could not be made ahead the job copies itself, the ordinary way.
#pragma once

#include <glib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vfs/path.h"

namespace morvek {

class CopyAheadBatch;

// The helper threads of one job; they end with it.
class CopyAhead {
 public:
  explicit CopyAhead(guint helpers);
  ~CopyAhead();
  CopyAhead(const CopyAhead &) = delete;
  CopyAhead &operator=(const CopyAhead &) = delete;

 private:
  friend class CopyAheadBatch;
  struct Task {
    MorvekVfsPath *source;  // borrowed from the batch's owner
    struct stat expected;
    CopyAheadBatch *batch;
    std::size_t part;
    int fd = -1;
    gint64 size = 0;
    enum class State { kWaiting, kQueued, kRunning, kDone, kTaken } state = State::kWaiting;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable work_;  // a task was queued, or the helpers are to end
  std::condition_variable done_;  // a task was done
  std::deque<Task *> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The entries of one folder that are made ahead, in the order the job takes them. Everything not
// taken by the end is dropped; the batch waits for its helpers before it goes. The entries fall
// into parts, one between two subfolders: a part is begun only when the job reaches it, so that
// while the job is below a subfolder, no file of the folder above waits for its name.
class CopyAheadBatch {
 public:
  // Into the folder open as dirfd (kept open by the caller while the batch lives), whose creation
  // mask is mask (see _morvek_vfs_io_local_xfer_creation_mask).
  CopyAheadBatch(CopyAhead *ahead, int dirfd, gint mask);
  ~CopyAheadBatch();
  CopyAheadBatch(const CopyAheadBatch &) = delete;
  CopyAheadBatch &operator=(const CopyAheadBatch &) = delete;

  // Adds the next entry (source is borrowed and must outlive the batch) to the given part (counted
  // from 0, never less than the last entry's), before start().
  void add(MorvekVfsPath *source, const struct stat &expected, std::size_t part);
  std::size_t size() const { return tasks_.size(); }
  // Begins the first part; advance() begins the next.
  void start();
  void advance();
  // The staged file of the next entry added, once it is made: a descriptor for the caller to
  // name (or close) and the bytes it holds in *size, or -1 when it could not be made ahead.
  int take(gint64 *size);
  // Drops what was made ahead and not taken yet (it is made again when its turn comes), so that
  // the job's own copy of an entry meets the file system as if nothing had been made ahead: the
  // same free room, say. Whether anything made was dropped.
  bool hold_back();

 private:
  friend class CopyAhead;
  // With the mutex held:
  void queue_more();
  // Takes back what is queued, waits for what is being made and drops what is made, of the
  // entries from `from` on.
  // Whether any of them was made.
  bool drop_from(std::unique_lock<std::mutex> &lock, std::size_t from);

  CopyAhead *ahead_;
  int dirfd_;
  gint mask_;
  std::vector<CopyAhead::Task> tasks_;
  std::size_t queued_ = 0;  // tasks handed to the helpers so far
  std::size_t taken_ = 0;
  std::size_t part_ = 0;  // the part the job is in
};

}  // namespace morvek
