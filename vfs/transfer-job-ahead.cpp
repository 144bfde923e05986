/*
 * Helper threads copy small files into descriptors while the job's thread collects them in order.
 * A batch's entries pass from tasks_ through a window into the shared queue_, run() stages each
 * one, and take() waits for the next and hands its descriptor over. The CopyAhead's mutex guards
 * the queue and the states of queued tasks for all batches, so it must outlive them.
 */
#include "vfs/transfer-job-ahead.h"

#include <unistd.h>

#include <algorithm>

#include "util/check.h"
#include "vfs/io-local-xfer.h"

namespace morvek {

namespace {

// How far the helpers may run ahead of the job: enough to keep them busy while the job names a
// file, few enough that the descriptors held meanwhile stay a handful.
constexpr std::size_t kWindow = 32;

}  // namespace

CopyAhead::CopyAhead(guint helpers) {
  for (guint i = 0; i < helpers; ++i) threads_.emplace_back([this] { run(); });
}

CopyAhead::~CopyAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, or a helper just about to sleep could miss the wake-up and join() would
    // hang.
    stop_ = true;
  }
  work_.notify_all();
  for (auto &thread : threads_) thread.join();
}

void CopyAhead::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) break;
    Task *task = queue_.front();
    queue_.pop_front();
    task->state = Task::State::kRunning;
    const int dirfd = task->batch->dirfd_;
    const gint mask = task->batch->mask_;
    // The copy runs unlocked; kRunning makes drop_from() wait, so the task and its batch outlive
    // it.
    lock.unlock();
    gint64 size = 0;
    const int fd = _morvek_vfs_io_local_xfer_stage_small(task->source, dirfd, &task->expected, mask, &size);
    lock.lock();
    task->fd = fd;
    task->size = size;
    task->state = Task::State::kDone;
    done_.notify_all();
  }
  lock.unlock();
  // The source folders this thread kept open.
  _morvek_vfs_io_local_xfer_forget_folders();
}

CopyAheadBatch::CopyAheadBatch(CopyAhead *ahead, int dirfd, gint mask) : ahead_(ahead), dirfd_(dirfd), mask_(mask) {}

CopyAheadBatch::~CopyAheadBatch() {
  std::unique_lock<std::mutex> lock(ahead_->mutex_);
  drop_from(lock, taken_);
}

bool CopyAheadBatch::drop_from(std::unique_lock<std::mutex> &lock, std::size_t from) {
  using State = CopyAhead::Task::State;
  auto &queue = ahead_->queue_;
  // Queued entries go first, so no helper can begin another while the wait below releases the
  // mutex.
  queue.erase(std::remove_if(queue.begin(), queue.end(), [this](CopyAhead::Task *t) { return t->batch == this; }),
              queue.end());
  ahead_->done_.wait(lock, [&] {
    return std::none_of(tasks_.begin() + from, tasks_.end(), [](const auto &t) { return t.state == State::kRunning; });
  });
  bool dropped = false;
  for (auto task = tasks_.begin() + from; task != tasks_.end(); ++task) {
    // A failed copy (fd -1) frees nothing and does not count: copy_node() tries again only when
    // something was dropped.
    if (task->state == State::kDone && task->fd >= 0) {
      close(task->fd);
      dropped = true;
    }
    task->fd = -1;
    task->state = State::kWaiting;
  }
  // With 40 handed out and 10 taken, this falls back to 10, and queue_more() hands out the rest
  // again.
  queued_ = std::min(queued_, from);
  return dropped;
}

bool CopyAheadBatch::hold_back() {
  std::unique_lock<std::mutex> lock(ahead_->mutex_);
  return drop_from(lock, taken_);
}

void CopyAheadBatch::add(MorvekVfsPath *source, const struct stat &expected, std::size_t part) {
  CopyAhead::Task task;
  task.source = source;
  task.expected = expected;
  task.batch = this;
  task.part = part;
  // The queue points into this vector, so growing it after start() could leave dangling pointers.
  tasks_.push_back(task);
}

void CopyAheadBatch::start() {
  {
    std::lock_guard<std::mutex> lock(ahead_->mutex_);
    queue_more();
  }
  ahead_->work_.notify_all();
}

void CopyAheadBatch::advance() {
  {
    std::lock_guard<std::mutex> lock(ahead_->mutex_);
    ++part_;
    queue_more();
  }
  ahead_->work_.notify_all();
}

void CopyAheadBatch::queue_more() {
  // With taken_ at 5, entries up to index 36 may be handed out, unless one of a later part stops
  // the loop sooner.
  while (queued_ < tasks_.size() && queued_ < taken_ + kWindow && tasks_[queued_].part <= part_) {
    CopyAhead::Task &task = tasks_[queued_++];
    task.state = CopyAhead::Task::State::kQueued;
    ahead_->queue_.push_back(&task);
  }
}

int CopyAheadBatch::take(gint64 *size) {
  MK_RETURN_VAL_IF_FAIL(taken_ < tasks_.size(), -1);
  using State = CopyAhead::Task::State;
  std::unique_lock<std::mutex> lock(ahead_->mutex_);
  CopyAhead::Task &task = tasks_[taken_];
  const std::size_t before = queued_;
  // After hold_back() this entry is no longer queued: it must be queued again, and the helpers
  // woken, before the wait below.
  queue_more();
  ++taken_;
  if (queued_ != before) ahead_->work_.notify_all();
  if (task.state == State::kWaiting) {
    // Not in the part the job is in: the job copies it itself.
    task.state = State::kTaken;
    return -1;
  }
  ahead_->done_.wait(lock, [&task] { return task.state == State::kDone; });
  task.state = State::kTaken;
  *size = task.size;
  return task.fd;
}

}  // namespace morvek
