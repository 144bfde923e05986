/*
 * Runs jobs on pool threads and emits their signals in the main thread. Launching a job pushes it
 * to the pool and attaches a main-loop source that watches it until the worker's execute returns.
 * A worker reports in two ways: notifications are queued and coalesced without waiting, while
 * emissions block it until the handlers have answered. One dispatch drains the notifications, then
 * serves a waiting emission or, once the job has ended, emits "finished" and drops the source.
 * _morvek_vfs_job_init must come before a launch, and shut-down runs the main loop until no source
 * is left.
 */
#include "vfs/job.h"

#include <gdk/gdk.h>
#include <glib/gi18n-lib.h>
#include <gobject/gvaluecollector.h>

#include <atomic>
#include <new>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/monitor.h"
#include "vfs/type-helpers.h"

using morvek::GCharPtr;

namespace {

enum {
  ASK,
  ASK_REPLACE,
  ERROR,
  FINISHED,
  INFO_MESSAGE,
  INFOS_READY,
  NEW_FILES,
  PERCENT,
  LAST_SIGNAL,
};

guint job_signals[LAST_SIGNAL];

// Remembered answers, for the rest of the job.
constexpr guint kYesToAll = 1u << 0;
constexpr guint kNoToAll = 1u << 1;
// Kept apart from the two overwrite bits: skipping all failures says nothing about replacing
// files.
constexpr guint kSkipAll = 1u << 2;

// No RETRY here. The "to all" answers are turned into plain YES or NO before they reach the
// worker's code.
constexpr guint kOverwriteChoices = MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_YES_ALL |
                                    MORVEK_VFS_JOB_RESPONSE_NO | MORVEK_VFS_JOB_RESPONSE_CANCEL |
                                    MORVEK_VFS_JOB_RESPONSE_NO_ALL;
// YES means skip. There is no plain NO, so _morvek_vfs_job_ask_skip answers 0 for a response
// outside this set.
constexpr guint kSkipChoices = MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_YES_ALL |
                               MORVEK_VFS_JOB_RESPONSE_CANCEL | MORVEK_VFS_JOB_RESPONSE_RETRY;

// One mutex and one condition for all jobs: they guard every job's notification queue and pending
// emission. The main thread never holds the mutex while it emits a signal.
GMutex job_mutex;
GCond job_cond;
// NULL before _morvek_vfs_job_init and again after shut-down; morvek_vfs_job_launch refuses to
// start a job then.
GThreadPool *job_pool = nullptr;
// Sources of launched jobs that have not been finalised yet; shut-down waits for none to be left.
gint job_sources = 0;

// A signal waiting in the queue, which owns the values. A queue holds at most one for each pair of
// signal and detail, because a newer one takes over the older one's place.
struct Notification {
  guint signal_id;
  GQuark detail;
  guint n_values;
  GValue *values;  // the job first, then the signal's arguments
};

// Lives on the worker's stack while the worker waits for the main thread to emit it.
struct Emission {
  guint signal_id;
  GQuark detail;
  guint n_values;
  GValue *values;
  GValue *return_value;  // NULL for a signal without return value
  // Guarded by job_mutex. Stays true while the handlers run and is cleared only after the return
  // value has been written; the worker waits for that.
  bool pending;
};

// The GSource must stay the first member: GLib allocates the whole struct and hands back a GSource
// pointer, which the callbacks cast to JobSource. The job pointer carries a reference, dropped in
// source_finalize.
struct JobSource {
  GSource source;
  MorvekVfsJob *job;
};

void free_values(GValue *values, guint n_values) { _morvek_vfs_g_value_array_free(values, n_values); }

}  // namespace

struct _MorvekVfsJobPrivate {
  // The back is the head: the newest kind of notification is emitted first.
  std::vector<Notification> notifications;
  // Points into the waiting worker's stack. NULL when no emission waits or when the main thread
  // has already taken it.
  Emission *emission = nullptr;
  // Written by both sides; the worker clears it last, under job_mutex, and touches the job no more
  // after that, so the main thread may release the job as soon as it reads it clear.
  std::atomic<bool> running{false};
  // Worker only.
  guint remembered = 0;
  // Borrowed from the caller of _morvek_vfs_job_set_total_paths, never freed here.
  GList *total_paths = nullptr;
  guint total_length = 0;
  // The node last reported and its position, so that walking the list costs one step per path.
  GList *last_path = nullptr;
  guint last_position = 0;
};

static MorvekVfsJobResponse morvek_vfs_job_real_ask(MorvekVfsJob *job, const gchar *message,
                                                    MorvekVfsJobResponse choices);
static MorvekVfsJobResponse morvek_vfs_job_real_ask_replace(MorvekVfsJob *job, MorvekVfsInfo *source_info,
                                                            MorvekVfsInfo *target_info);

// The type is abstract and its class_init sets no execute, which job_worker calls without a check:
// a concrete job class has to supply one.
MORVEK_DEFINE_ABSTRACT_TYPE_WITH_CXX_PRIVATE(MorvekVfsJob, morvek_vfs_job, G_TYPE_OBJECT, MorvekVfsJobPrivate)
G_DEFINE_TYPE(MorvekVfsInteractiveJob, morvek_vfs_interactive_job, MORVEK_VFS_TYPE_JOB)

static void morvek_vfs_interactive_job_class_init(MorvekVfsInteractiveJobClass *) {}
// The interactive job adds no state or behaviour here; it is only a type of its own to derive
// from.
static void morvek_vfs_interactive_job_init(MorvekVfsInteractiveJob *) {}

namespace {

// Collects the job and the signal's arguments from var_args the way GObject does. A collection
// failure means the caller passed arguments that do not fit the signal: a programming error.
GValue *collect_values(MorvekVfsJob *job, const GSignalQuery &query, va_list var_args) {
  // One slot more than the signal has parameters: g_signal_emitv expects the instance in slot 0,
  // so parameter n lands in slot n + 1.
  auto *values = g_new0(GValue, query.n_params + 1);
  g_value_init(&values[0], G_TYPE_FROM_INSTANCE(job));
  // The value takes its own reference to the job and keeps it until the value is unset.
  g_value_set_object(&values[0], job);
  for (guint n = 0; n < query.n_params; ++n) {
    gchar *error = nullptr;
    // The static-scope flag is a bit mixed into the parameter type and has to go before the type
    // can initialise a value. Collecting with flags 0 then copies strings, so a queued
    // notification outlives the caller's buffer. A G_TYPE_POINTER argument stays a bare pointer.
    const GType type = query.param_types[n] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    G_VALUE_COLLECT_INIT(&values[n + 1], type, var_args, 0, &error);
    if (G_UNLIKELY(error != nullptr)) g_error("morvek-vfs-job.c:777: %s", error);
  }
  return values;
}

// The job needs the main thread when it has ended, when a notification is queued or when an
// emission waits. An ended job counts as ready so that dispatch gets to emit "finished" and remove
// the source.
gboolean source_ready(JobSource *source) {
  MorvekVfsJobPrivate *priv = source->job->priv;
  g_mutex_lock(&job_mutex);
  const gboolean ready =
      !priv->running || !priv->notifications.empty() || (priv->emission != nullptr && priv->emission->pending);
  g_mutex_unlock(&job_mutex);
  return ready;
}

gboolean source_prepare(GSource *source, gint *timeout) {
  if (source_ready(reinterpret_cast<JobSource *>(source))) {
    *timeout = 0;
    return TRUE;
  }
  // The worker wakes the context when it queues anything; the timeout only caps a missed wake-up.
  *timeout = 200;
  return FALSE;
}

gboolean source_check(GSource *source) { return source_ready(reinterpret_cast<JobSource *>(source)); }

// Runs in the main thread. Notifications go first, so handlers have heard of earlier progress
// before a question or "finished" arrives.
gboolean source_dispatch(GSource *source, GSourceFunc, gpointer) {
  MorvekVfsJob *job = reinterpret_cast<JobSource *>(source)->job;
  MorvekVfsJobPrivate *priv = job->priv;

  for (;;) {
    // The lock is taken anew for each notification and released before its handlers run. The
    // worker can queue more meanwhile, and the loop picks those up too.
    g_mutex_lock(&job_mutex);
    if (priv->notifications.empty()) {
      g_mutex_unlock(&job_mutex);
      break;
    }
    Notification n = priv->notifications.back();
    priv->notifications.pop_back();
    g_mutex_unlock(&job_mutex);
    // Handlers run under the GDK lock and without job_mutex, so they may take as long as they like
    // without stalling other jobs.
    gdk_threads_enter();
    g_signal_emitv(n.values, n.signal_id, n.detail, nullptr);
    gdk_threads_leave();
    free_values(n.values, n.n_values);
  }

  g_mutex_lock(&job_mutex);
  // Read once, under the lock, so that the choice between going on and finishing rests on one
  // state. A worker blocked in an emission has not left execute, so an ended job has no emission
  // to serve.
  const bool running = priv->running;
  Emission *emission = nullptr;
  if (running && priv->emission != nullptr && priv->emission->pending) {
    emission = priv->emission;
    // Taken off the job before the handlers run: once the worker wakes, its stack frame goes away,
    // and a pointer left here would dangle in the next source_ready.
    priv->emission = nullptr;
  }
  g_mutex_unlock(&job_mutex);

  if (running) {
    if (emission != nullptr) {
      gdk_threads_enter();
      g_signal_emitv(emission->values, emission->signal_id, emission->detail, emission->return_value);
      gdk_threads_leave();
      g_mutex_lock(&job_mutex);
      // The worker may return as soon as the mutex is free, so emission must not be touched after
      // this block.
      emission->pending = false;
      // A broadcast, as workers of several jobs may wait on the same condition and waking a single
      // one could pick the wrong job.
      g_cond_broadcast(&job_cond);
      g_mutex_unlock(&job_mutex);
    }
    return G_SOURCE_CONTINUE;
  }

  gdk_threads_enter();
  // Comes once for each launch, after all other signals this source emits for the job.
  g_signal_emit(job, job_signals[FINISHED], 0);
  gdk_threads_leave();
  return G_SOURCE_REMOVE;
}

// Drops the reference taken at launch, often the last one, under the GDK lock. The count goes down
// only afterwards, so shut-down does not go on while a job is still being released.
void source_finalize(GSource *source) {
  MorvekVfsJob *job = reinterpret_cast<JobSource *>(source)->job;
  gdk_threads_enter();
  g_object_unref(job);
  gdk_threads_leave();
  g_atomic_int_dec_and_test(&job_sources);
}

GSourceFuncs job_source_funcs = {source_prepare, source_check, source_dispatch, source_finalize, nullptr, nullptr};

// The pool is handed the job without a reference; the source's reference keeps it alive until
// running is cleared below.
void job_worker(gpointer data, gpointer) {
  auto *job = static_cast<MorvekVfsJob *>(data);
  MORVEK_VFS_JOB_GET_CLASS(job)->execute(job);

  // Notifications the main thread has not taken are dropped: the job is over.
  g_mutex_lock(&job_mutex);
  // Swapped out under the lock and freed after it, so that the mutex is held only briefly.
  std::vector<Notification> dropped;
  dropped.swap(job->priv->notifications);
  job->priv->running = false;
  g_mutex_unlock(&job_mutex);
  // From here on the job may already be gone.
  for (auto &n : dropped) free_values(n.values, n.n_values);
  // Lets the source notice the end at once instead of after its timeout of up to 200 ms.
  g_main_context_wakeup(nullptr);
}

}  // namespace

static void morvek_vfs_job_finalize(GObject *object) {
  MorvekVfsJob *job = MORVEK_VFS_JOB(object);
  for (auto &n : job->priv->notifications) free_values(n.values, n.n_values);
  G_OBJECT_CLASS(morvek_vfs_job_parent_class)->finalize(object);
}

// "ask" and "ask-replace" run the class handler last and stop at the first answer, so a connected
// handler decides and the defaults below speak only when none is connected. "infos-ready" stops at
// the first handler that returns TRUE and yields FALSE without one.
static void morvek_vfs_job_class_init(MorvekVfsJobClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_vfs_job_finalize;
  klass->ask = morvek_vfs_job_real_ask;
  klass->ask_replace = morvek_vfs_job_real_ask_replace;

  const GType type = G_TYPE_FROM_CLASS(klass);
  job_signals[ASK] =
      g_signal_new("ask", type, static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_NO_HOOKS),
                   G_STRUCT_OFFSET(MorvekVfsJobClass, ask), g_signal_accumulator_first_wins, nullptr, nullptr,
                   MORVEK_VFS_TYPE_JOB_RESPONSE, 2, G_TYPE_STRING, MORVEK_VFS_TYPE_JOB_RESPONSE);
  job_signals[ASK_REPLACE] =
      g_signal_new("ask-replace", type, static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_NO_HOOKS),
                   G_STRUCT_OFFSET(MorvekVfsJobClass, ask_replace), g_signal_accumulator_first_wins, nullptr, nullptr,
                   MORVEK_VFS_TYPE_JOB_RESPONSE, 2, MORVEK_VFS_TYPE_INFO, MORVEK_VFS_TYPE_INFO);
  job_signals[ERROR] =
      g_signal_new("error", type, G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
  job_signals[FINISHED] =
      g_signal_new("finished", type, G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  job_signals[INFO_MESSAGE] = g_signal_new("info-message", type, G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr, nullptr,
                                           G_TYPE_NONE, 1, G_TYPE_STRING);
  job_signals[INFOS_READY] = g_signal_new("infos-ready", type, G_SIGNAL_NO_HOOKS, 0, g_signal_accumulator_true_handled,
                                          nullptr, nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_POINTER);
  job_signals[NEW_FILES] =
      g_signal_new("new-files", type, G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
  job_signals[PERCENT] =
      g_signal_new("percent", type, G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_DOUBLE);
}

static void morvek_vfs_job_init(MorvekVfsJob *job) {
  job->priv = morvek_vfs_job_get_instance_private(job);
}

// With nobody there to ask, the answer is CANCEL, which _morvek_vfs_job_ask_valist and
// _morvek_vfs_job_ask_replace turn into cancelling the job.
static MorvekVfsJobResponse morvek_vfs_job_real_ask(MorvekVfsJob *, const gchar *, MorvekVfsJobResponse) {
  return MORVEK_VFS_JOB_RESPONSE_CANCEL;
}

// Falls back from the detailed question to a plain "ask" with a text. For example, NO_ALL given to
// that "ask" passes through here unchanged, and _morvek_vfs_job_ask_replace remembers it and hands
// NO to the worker.
static MorvekVfsJobResponse morvek_vfs_job_real_ask_replace(MorvekVfsJob *job, MorvekVfsInfo *,
                                                            MorvekVfsInfo *target_info) {
  MorvekVfsPath *path = target_info->path;
  GCharPtr text(morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH ? morvek_vfs_path_dup_uri(path)
                                                                                 : morvek_vfs_path_dup_string(path));
  GCharPtr shown(g_filename_display_name(text.get()));
  GCharPtr message(g_strdup_printf(_("The file \"%s\" already exists. Would you like to replace it?\n\n"
                                     "If you replace an existing file, its contents will be overwritten."),
                                   shown.get()));
  guint response = 0;
  // Emitted directly, since this handler already runs in the main thread. _morvek_vfs_job_emit
  // would wait here for a dispatch that only this thread can perform.
  g_signal_emit(job, job_signals[ASK], 0, message.get(), kOverwriteChoices, &response);
  return static_cast<MorvekVfsJobResponse>(response);
}

// Returns the same pointer without a new reference. The job must not be running already, and the
// caller keeps its own reference while the source takes another.
MorvekVfsJob *morvek_vfs_job_launch(MorvekVfsJob *job) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_JOB (job), nullptr);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(!job->priv->running, nullptr);
  MK_RETURN_VAL_IF_FAIL(job_pool != NULL, nullptr);

  GSource *source = g_source_new(&job_source_funcs, sizeof(JobSource));
  reinterpret_cast<JobSource *>(source)->job = MORVEK_VFS_JOB(g_object_ref(job));
  // Lower numbers go first in GLib, so job signals are served ahead of sources at the default
  // priority 0.
  g_source_set_priority(source, -100);
  // A handler may run a nested main loop, for instance for a dialog; this source is then not
  // dispatched again inside its own handler.
  g_source_set_can_recurse(source, FALSE);
  g_atomic_int_inc(&job_sources);
  // Set before the source is attached: a source that found it false would emit "finished" at once
  // and release the job.
  job->priv->running = true;
  // The worker may start, and even queue signals, before the source is attached. Nothing is lost,
  // because the source looks at the job's state and not at wake-ups alone.
  g_thread_pool_push(job_pool, job, nullptr);
  g_source_attach(source, nullptr);
  // The main context holds its own reference from the attach on; the source lives until dispatch
  // returns G_SOURCE_REMOVE.
  g_source_unref(source);
  return job;
}

// Only raises a flag, from whichever thread. The worker has to poll morvek_vfs_job_cancelled, and
// one waiting for an answer goes on waiting until its emission is served.
void morvek_vfs_job_cancel(MorvekVfsJob *job) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_JOB(job));
  g_atomic_int_set(&job->cancelled, TRUE);
}

gboolean morvek_vfs_job_cancelled(const MorvekVfsJob *job) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_JOB(job), FALSE);
  return g_atomic_int_get(&job->cancelled) != 0;
}

// Emits a signal in the main thread and blocks until its handlers are done. For worker threads
// only: the main thread would wait for itself. The variadic arguments are the signal's parameters,
// followed by the address for the result if the signal returns one. Pointer arguments need to live
// no longer than this call.
void _morvek_vfs_job_emit_valist(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, va_list var_args) {
  GSignalQuery query;
  g_signal_query(signal_id, &query);
  va_list args;
  va_copy(args, var_args);
  Emission emission{signal_id, signal_detail, query.n_params + 1, collect_values(job, query, args), nullptr, true};
  GValue return_value = G_VALUE_INIT;
  const GType return_type = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
  if (return_type != G_TYPE_NONE) {
    g_value_init(&return_value, return_type);
    emission.return_value = &return_value;
  }

  g_mutex_lock(&job_mutex);
  // A job has a single slot, which is enough because its worker stays blocked until the emission
  // is over.
  job->priv->emission = &emission;
  g_main_context_wakeup(nullptr);
  // Every emission of every job broadcasts the one condition; only our own flag ends the wait.
  while (emission.pending) g_cond_wait(&job_cond, &job_mutex);
  g_mutex_unlock(&job_mutex);

  if (return_type != G_TYPE_NONE) {
    gchar *error = nullptr;
    G_VALUE_LCOPY(&return_value, args, 0, &error);
    if (G_UNLIKELY(error != nullptr)) g_error("morvek-vfs-job.c:777: %s", error);
    g_value_unset(&return_value);
  }
  va_end(args);
  free_values(emission.values, emission.n_values);
}

void _morvek_vfs_job_emit(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, ...) {
  va_list var_args;
  va_start(var_args, signal_detail);
  _morvek_vfs_job_emit_valist(job, signal_id, signal_detail, var_args);
  va_end(var_args);
}

// Queues a signal and returns without waiting. If the same signal and detail is still queued, its
// values are replaced and its place is kept: percent 10 followed by percent 20 before the main
// thread gets there is emitted once, as 20.
void _morvek_vfs_job_notify_valist(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, va_list var_args) {
  GSignalQuery query;
  g_signal_query(signal_id, &query);
  va_list args;
  va_copy(args, var_args);
  // Collected outside the lock: copying strings and boxed values needs no shared state.
  GValue *values = collect_values(job, query, args);
  va_end(args);

  GValue *old_values = nullptr;
  guint old_n = 0;
  g_mutex_lock(&job_mutex);
  auto &queue = job->priv->notifications;
  bool replaced = false;
  for (auto &n : queue) {
    if (n.signal_id == signal_id && n.detail == signal_detail) {
      old_values = n.values;
      old_n = n.n_values;
      // The number of values can stay, since it is fixed by the signal's parameter count.
      n.values = values;
      replaced = true;
      break;
    }
  }
  if (!replaced) queue.push_back(Notification{signal_id, signal_detail, query.n_params + 1, values});
  g_mutex_unlock(&job_mutex);
  if (old_values != nullptr) free_values(old_values, old_n);
  g_main_context_wakeup(nullptr);
}

void _morvek_vfs_job_notify(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, ...) {
  va_list var_args;
  va_start(var_args, signal_detail);
  _morvek_vfs_job_notify_valist(job, signal_id, signal_detail, var_args);
  va_end(var_args);
}

// Adds the full stop itself, so format should end without one: "Cannot copy" with a question
// becomes "Cannot copy.", an empty line and the question. The raw response is returned, "to all"
// included; CANCEL also cancels the job.
MorvekVfsJobResponse _morvek_vfs_job_ask_valist(MorvekVfsJob *job, const gchar *format, va_list var_args,
                                                const gchar *question, MorvekVfsJobResponse choices) {
  GCharPtr text(g_strdup_vprintf(format, var_args));
  GCharPtr message(question != nullptr ? g_strconcat(text.get(), ".\n\n", question, nullptr)
                                       : g_strconcat(text.get(), ".", nullptr));
  guint response = 0;
  _morvek_vfs_job_emit(job, job_signals[ASK], 0, message.get(), static_cast<guint>(choices), &response);
  if (response == MORVEK_VFS_JOB_RESPONSE_CANCEL) morvek_vfs_job_cancel(job);
  return static_cast<MorvekVfsJobResponse>(response);
}

// Asks only when the job is not cancelled and no "to all" answer is remembered. A cancelled job
// gets CANCEL even after an earlier YES_ALL.
MorvekVfsJobResponse _morvek_vfs_job_ask_overwrite(MorvekVfsJob *job, const gchar *format, ...) {
  if (morvek_vfs_job_cancelled(job)) return MORVEK_VFS_JOB_RESPONSE_CANCEL;
  MorvekVfsJobPrivate *priv = job->priv;
  if ((priv->remembered & kYesToAll) != 0) return MORVEK_VFS_JOB_RESPONSE_YES;
  if ((priv->remembered & kNoToAll) != 0) return MORVEK_VFS_JOB_RESPONSE_NO;

  va_list var_args;
  va_start(var_args, format);
  MorvekVfsJobResponse response = _morvek_vfs_job_ask_valist(job, format, var_args, _("Do you want to overwrite it?"),
                                                             static_cast<MorvekVfsJobResponse>(kOverwriteChoices));
  va_end(var_args);
  if (response == MORVEK_VFS_JOB_RESPONSE_YES_ALL) {
    // _morvek_vfs_job_ask_replace reads the same bits, so one "to all" answer settles both kinds
    // of question.
    priv->remembered |= kYesToAll;
    response = MORVEK_VFS_JOB_RESPONSE_YES;
  } else if (response == MORVEK_VFS_JOB_RESPONSE_NO_ALL) {
    priv->remembered |= kNoToAll;
    response = MORVEK_VFS_JOB_RESPONSE_NO;
  }
  return response;
}

MorvekVfsJobResponse _morvek_vfs_job_ask_replace(MorvekVfsJob *job, MorvekVfsPath *source_path,
                                                 MorvekVfsPath *target_path) {
  if (morvek_vfs_job_cancelled(job)) return MORVEK_VFS_JOB_RESPONSE_CANCEL;
  MorvekVfsJobPrivate *priv = job->priv;
  if ((priv->remembered & kYesToAll) != 0) return MORVEK_VFS_JOB_RESPONSE_YES;
  if ((priv->remembered & kNoToAll) != 0) return MORVEK_VFS_JOB_RESPONSE_NO;

  MorvekVfsInfo *source_info = morvek_vfs_info_new_for_path(source_path, nullptr);
  // Without information on the source there is nothing to show, and NO leaves the target as it is.
  if (source_info == nullptr) return MORVEK_VFS_JOB_RESPONSE_NO;
  MorvekVfsInfo *target_info = morvek_vfs_info_new_for_path(target_path, nullptr);
  if (target_info == nullptr) {
    // The target went away meanwhile: the caller simply tries again.
    morvek_vfs_info_unref(source_info);
    return MORVEK_VFS_JOB_RESPONSE_RETRY;
  }

  guint response = 0;
  _morvek_vfs_job_emit(job, job_signals[ASK_REPLACE], 0, source_info, target_info, &response);
  morvek_vfs_info_unref(source_info);
  morvek_vfs_info_unref(target_info);

  switch (response) {
    case MORVEK_VFS_JOB_RESPONSE_CANCEL:
      morvek_vfs_job_cancel(job);
      break;
    case MORVEK_VFS_JOB_RESPONSE_NO_ALL:
      priv->remembered |= kNoToAll;
      response = MORVEK_VFS_JOB_RESPONSE_NO;
      break;
    case MORVEK_VFS_JOB_RESPONSE_YES_ALL:
      priv->remembered |= kYesToAll;
      response = MORVEK_VFS_JOB_RESPONSE_YES;
      break;
    // YES and NO, as well as values unknown here, go back to the caller unchanged.
    default:
      break;
  }
  return static_cast<MorvekVfsJobResponse>(response);
}

// YES tells the caller to skip the file, RETRY to try it again, CANCEL that the job is cancelled.
// After YES_ALL, later failures are answered YES without a question.
MorvekVfsJobResponse _morvek_vfs_job_ask_skip(MorvekVfsJob *job, const gchar *format, ...) {
  if (morvek_vfs_job_cancelled(job)) return MORVEK_VFS_JOB_RESPONSE_CANCEL;
  MorvekVfsJobPrivate *priv = job->priv;
  if ((priv->remembered & kSkipAll) != 0) return MORVEK_VFS_JOB_RESPONSE_YES;

  va_list var_args;
  va_start(var_args, format);
  const MorvekVfsJobResponse response = _morvek_vfs_job_ask_valist(job, format, var_args, _("Do you want to skip it?"),
                                                                   static_cast<MorvekVfsJobResponse>(kSkipChoices));
  va_end(var_args);
  switch (response) {
    case MORVEK_VFS_JOB_RESPONSE_YES:
    case MORVEK_VFS_JOB_RESPONSE_CANCEL:
    case MORVEK_VFS_JOB_RESPONSE_RETRY:
      return response;
    case MORVEK_VFS_JOB_RESPONSE_YES_ALL:
      priv->remembered |= kSkipAll;
      return MORVEK_VFS_JOB_RESPONSE_YES;
    default:
      return static_cast<MorvekVfsJobResponse>(0);
  }
}

void _morvek_vfs_job_error(MorvekVfsJob *job, GError *error) {
  MK_RETURN_IF_FAIL(error != nullptr);
  // The error travels as a bare pointer and still belongs to the caller. The blocking emit keeps
  // it valid for the handlers; a queued notification would not.
  _morvek_vfs_job_emit(job, job_signals[ERROR], 0, error);
}

void _morvek_vfs_job_info_message(MorvekVfsJob *job, const gchar *message) {
  MK_RETURN_IF_FAIL(message != nullptr);
  _morvek_vfs_job_notify(job, job_signals[INFO_MESSAGE], 0, message);
}

// Blocks until the handlers have seen the list, which they get as a bare pointer. FALSE when no
// handler took it.
gboolean _morvek_vfs_job_infos_ready(MorvekVfsJob *job, GList *info_list) {
  gboolean handled = FALSE;
  _morvek_vfs_job_emit(job, job_signals[INFOS_READY], 0, info_list, &handled);
  return handled;
}

void _morvek_vfs_job_new_files(MorvekVfsJob *job, GList *path_list) {
  if (path_list == nullptr) return;
  // The target folders should already hold the new files when their views select them.
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  morvek_vfs_monitor_wait(monitor);
  g_object_unref(monitor);
  _morvek_vfs_job_emit(job, job_signals[NEW_FILES], 0, path_list);
}

void _morvek_vfs_job_percent(MorvekVfsJob *job, gdouble percent) {
  _morvek_vfs_job_notify(job, job_signals[PERCENT], 0, CLAMP(percent, 0.0, 100.0));
}

// Sets the list against which progress is counted. It must stay alive and unchanged while paths
// are processed, as its nodes are compared and followed. NULL turns percentages off.
void _morvek_vfs_job_set_total_paths(MorvekVfsJob *job, GList *total_paths) {
  MorvekVfsJobPrivate *priv = job->priv;
  priv->total_paths = total_paths;
  priv->total_length = g_list_length(total_paths);
  // A node of the previous list must not serve as the starting point in the new one.
  priv->last_path = nullptr;
  priv->last_position = 0;
}

// current_path must be a node of the list set before, not one with an equal path in another list:
// nodes are compared by address. Otherwise only the name is reported.
void _morvek_vfs_job_process_path(MorvekVfsJob *job, GList *current_path) {
  MK_RETURN_IF_FAIL(current_path != nullptr);
  GCharPtr name(morvek_vfs_path_dup_display_name(static_cast<MorvekVfsPath *>(current_path->data)));
  // The message is copied into the notification, so name may be freed on return.
  _morvek_vfs_job_info_message(job, name.get());

  MorvekVfsJobPrivate *priv = job->priv;
  if (priv->total_paths == nullptr) return;
  guint position;
  // The usual case, one step forward. A repeated node keeps its position, and a jump costs a
  // search from the head of the list.
  if (priv->last_path != nullptr && current_path == priv->last_path->next) {
    position = priv->last_position + 1;
  } else if (current_path == priv->last_path) {
    position = priv->last_position;
  } else {
    const gint found = g_list_position(priv->total_paths, current_path);
    if (found < 0) return;
    position = static_cast<guint>(found);
  }
  priv->last_path = current_path;
  priv->last_position = position;
  // Reports every eighth path only. With 40 paths, positions 0, 8, 16, 24 and 32 give 0, 20, 40,
  // 60 and 80 percent; 100 is never reached here, as the last position is one below the length.
  if (position % 8 == 0 && priv->total_length > 0) _morvek_vfs_job_percent(job, position * 100.0 / priv->total_length);
}

void _morvek_vfs_job_init(void) {
  g_mutex_init(&job_mutex);
  g_cond_init(&job_cond);
  // At most 8 jobs execute at once. Further ones wait in the pool though they already count as
  // running, and a job waiting for an answer keeps its thread.
  job_pool = g_thread_pool_new(job_worker, nullptr, 8, FALSE, nullptr);
}

// Must run in the main thread. It cancels nothing: it iterates the default context until each
// launched job has ended by itself and its source is gone, which also serves workers still blocked
// in an emission.
void _morvek_vfs_job_shutdown(void) {
  while (g_atomic_int_get(&job_sources) > 0) g_main_context_iteration(nullptr, TRUE);
  // Waits for the threads as well: a worker may still be leaving job_mutex after its job was
  // released, so the mutex and condition can be cleared only after this.
  g_thread_pool_free(job_pool, FALSE, TRUE);
  job_pool = nullptr;
  g_cond_clear(&job_cond);
  g_mutex_clear(&job_mutex);
}
