/*
 * Runs small jobs whose work is a lambda of the test and checks which signals and answers pass
 * between the worker and the main thread. A test connects its recorders, launches the job, drops
 * its own reference and turns the default main context until the job is gone. The recorders are
 * written by signal handlers during that time, and the job's body talks back through
 * notifications, waited emissions and questions. Bodies and handlers hold plain references to
 * locals of the test, so those locals have to outlive the job.
 */
#include "vfs/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/test-env.h"

using namespace morvek::test;

namespace {

// A job whose execute runs a test's body on the worker.
using Body = std::function<void(MorvekVfsJob *)>;

// GObject needs the parent structure as the first member of both the instance and the class, so
// that a pointer to one is also a pointer to its parent.
struct TestJob {
  MorvekVfsJob parent;
};
struct TestJobClass {
  MorvekVfsJobClass parent;
};

// The body is looked up on the job itself, so one registered type serves every test.
void test_job_execute(MorvekVfsJob *job) { (*static_cast<Body *>(g_object_get_data(G_OBJECT(job), "body")))(job); }

// The static local registers the type on the first call only, as GObject refuses a second
// registration under the same name. The class initialiser puts test_job_execute in the execute
// slot.
GType test_job_get_type() {
  static GType type = g_type_register_static_simple(
      MORVEK_VFS_TYPE_JOB, "MorvekTestJob", sizeof(TestJobClass),
      [](gpointer klass, gpointer) { MORVEK_VFS_JOB_CLASS(klass)->execute = test_job_execute; }, sizeof(TestJob),
      nullptr, GTypeFlags(0));
  return type;
}

// The job owns the heap copy of the body and deletes it along with its object data. The caller
// receives the first reference and has to drop it.
MorvekVfsJob *make_job(Body body) {
  auto *job = static_cast<MorvekVfsJob *>(g_object_new(test_job_get_type(), nullptr));
  g_object_set_data_full(G_OBJECT(job), "body", new Body(std::move(body)),
                         [](gpointer p) { delete static_cast<Body *>(p); });
  return job;
}

// Runs the default main context until done() holds; FALSE on timeout.
bool run_until(const std::function<bool()> &done, int timeout_ms = 30000) {
  // Milliseconds become microseconds, so the default of 30000 is 30000000. Widening before the
  // product keeps a long timeout from overflowing an int.
  const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  // The iteration below blocks until some source is ready. This idle timer wakes it about every 10
  // ms, so the condition and the deadline are looked at even when no job emits anything, for
  // instance when only an atomic flag has changed.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (g_get_monotonic_time() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// What the main thread saw of one job.
struct Seen {
  int finished = 0;
  bool finalized = false;
  std::vector<double> percents;
  std::vector<std::string> messages;
  std::vector<std::string> order;  // signal names in the order of emission

  // Connect before launching, or early signals may be missed. The handlers keep the bare address
  // of this object, so it must neither move nor die before the job does. The weak reference tells
  // when the job goes away without keeping it alive.
  void watch(MorvekVfsJob *job) {
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, Seen *s) {
                       s->finished++;
                       s->order.push_back("finished");
                     }),
                     this);
    g_signal_connect(job, "percent", G_CALLBACK(+[](MorvekVfsJob *, gdouble p, Seen *s) {
                       s->percents.push_back(p);
                       s->order.push_back("percent");
                     }),
                     this);
    g_signal_connect(job, "info-message", G_CALLBACK(+[](MorvekVfsJob *, const gchar *m, Seen *s) {
                       s->messages.push_back(m);
                       s->order.push_back("info-message");
                     }),
                     this);
    g_signal_connect(job, "error", G_CALLBACK(+[](MorvekVfsJob *, GError *, Seen *s) { s->order.push_back("error"); }),
                     this);
    g_object_weak_ref(
        G_OBJECT(job), [](gpointer data, GObject *) { static_cast<Seen *>(data)->finalized = true; }, this);
  }
};

class Job : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }
  // Each test gets its own start and shutdown of the job system, so a test that shuts it down
  // itself has to start it again.
  void SetUp() override { _morvek_vfs_job_init(); }
  void TearDown() override { _morvek_vfs_job_shutdown(); }

  // Launches the job, drops the caller's reference and runs the main loop until it is finalised.
  static void run(MorvekVfsJob *job, Seen &seen) {
    morvek_vfs_job_launch(job);
    // After the launch the job has to stay alive without the caller, so seeing it go away also
    // proves that no reference is leaked.
    g_object_unref(job);
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(run_until([&] { return seen.finalized; }));
  }

  // Called on the worker, this waits until the main thread has handled the error signal. Tests use
  // it as a barrier: progress queued before it is delivered before the worker goes on.
  static void emit_dummy_error(MorvekVfsJob *job) {
    GError *error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "sync");
    _morvek_vfs_job_error(job, error);
    g_error_free(error);
  }
};

TEST_F(Job, FinishesOnceAndIsThenReleased) {
  Seen seen;
  MorvekVfsJob *job = make_job([](MorvekVfsJob *) {});
  seen.watch(job);
  run(job, seen);
  EXPECT_EQ(seen.finished, 1);
  // The exact list also rules out a stray progress, message or error signal from an empty body.
  EXPECT_EQ(seen.order, std::vector<std::string>{"finished"});
}

TEST_F(Job, ManyJobsAtOnceEachFinishOnce) {
  constexpr int kJobs = 200;
  // The vector gets its full size at once, because growing it later would move the elements whose
  // addresses the handlers hold.
  std::vector<Seen> seen(kJobs);
  // Counted by the workers of different jobs, hence atomic.
  std::atomic<int> answered{0};
  for (int i = 0; i < kJobs; ++i) {
    // The number is captured by value, since the loop has moved on by the time the worker reads
    // it.
    MorvekVfsJob *job = make_job([&answered, i](MorvekVfsJob *job) {
      _morvek_vfs_job_percent(job, i % 100);
      _morvek_vfs_job_info_message(job, "working");
      if (_morvek_vfs_job_ask_overwrite(job, "job %d", i) == MORVEK_VFS_JOB_RESPONSE_YES) answered++;
      _morvek_vfs_job_percent(job, 100);
    });
    seen[i].watch(job);
    g_signal_connect(job, "ask", G_CALLBACK(+[](MorvekVfsJob *, const gchar *, guint, gpointer) -> guint {
                       return MORVEK_VFS_JOB_RESPONSE_YES;
                     }),
                     nullptr);
    morvek_vfs_job_launch(job);
    g_object_unref(job);
  }
  ASSERT_TRUE(run_until([&] {
    for (auto &s : seen)
      if (!s.finalized) return false;
    return true;
  }));
  EXPECT_EQ(answered.load(), kJobs);
  for (auto &s : seen) EXPECT_EQ(s.finished, 1);
}

struct CoalesceCase {
  // Percentages sent by the worker, in order, before the main loop is allowed to turn.
  std::vector<double> queued;
  // The single value expected to arrive: the last one queued, held within 0 to 100.
  double emitted;
};

class JobCoalescing : public Job, public ::testing::WithParamInterface<CoalesceCase> {};

// With 10, 50 and 150 queued, the last value replaces the others and is cut to 100. With 40 and -5
// it becomes 0.
TEST_P(JobCoalescing, QueuedPercentsBecomeOneClampedEmission) {
  const CoalesceCase &c = GetParam();
  std::atomic<bool> queued{false};
  Seen seen;
  MorvekVfsJob *job = make_job([&](MorvekVfsJob *job) {
    for (double p : c.queued) _morvek_vfs_job_percent(job, p);
    queued = true;
    // A waited emission keeps the job running until the main thread has taken the queue.
    emit_dummy_error(job);
  });
  seen.watch(job);
  morvek_vfs_job_launch(job);
  g_object_unref(job);
  // The main loop stays still until everything is queued.
  while (!queued) g_usleep(1000);
  ASSERT_TRUE(run_until([&] { return seen.finalized; }));
  EXPECT_EQ(seen.percents, std::vector<double>{c.emitted});
  // The pending percentage comes out ahead of the error, so a waited emission does not overtake
  // what was queued before it.
  EXPECT_EQ(seen.order, (std::vector<std::string>{"percent", "error", "finished"}));
}

// The generator names the cases Case0, Case1 and Case2 by their position.
INSTANTIATE_TEST_SUITE_P(Cases, JobCoalescing,
                         ::testing::Values(CoalesceCase{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
                                           CoalesceCase{{10, 50, 150}, 100}, CoalesceCase{{40, -5}, 0}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

// Each kind keeps its own latest value: the second message replaces the first and 20 replaces 10,
// but a percentage never displaces a message.
TEST_F(Job, NotificationsOfDifferentKindsKeepOnePerKind) {
  std::atomic<bool> queued{false};
  Seen seen;
  MorvekVfsJob *job = make_job([&](MorvekVfsJob *job) {
    _morvek_vfs_job_info_message(job, "first");
    _morvek_vfs_job_percent(job, 10);
    _morvek_vfs_job_info_message(job, "second");
    _morvek_vfs_job_percent(job, 20);
    queued = true;
    emit_dummy_error(job);
  });
  seen.watch(job);
  morvek_vfs_job_launch(job);
  g_object_unref(job);
  while (!queued) g_usleep(1000);
  ASSERT_TRUE(run_until([&] { return seen.finalized; }));
  EXPECT_EQ(seen.messages, std::vector<std::string>{"second"});
  EXPECT_EQ(seen.percents, std::vector<double>{20});
}

// The answers the worker got for a script of questions, and how many signals the main thread saw.
struct Questions {
  std::vector<guint> answers;  // handler answers, consumed in order
  std::vector<guint> results;  // what the worker's question functions returned
  std::vector<std::string> asked;
  std::vector<guint> choices;
  int replace_signals = 0;
  // Read on the worker after the script, while the job is still running.
  bool cancelled_after = false;
};

// Runs while the worker waits for its answer, so the two threads do not touch q at the same time.
// Once the script of answers is used up it returns 0, and any surplus question still shows in
// asked.
guint answer_ask(MorvekVfsJob *, const gchar *message, guint choices, Questions *q) {
  q->asked.push_back(message);
  q->choices.push_back(choices);
  guint a = q->answers.empty() ? 0u : q->answers.front();
  if (!q->answers.empty()) q->answers.erase(q->answers.begin());
  return a;
}

class JobQuestions : public Job {
 protected:
  // Runs script on the worker with q's handler connected to "ask" (unless bare).
  void ask(Questions &q, const std::function<void(MorvekVfsJob *, Questions &)> &script, bool bare = false) {
    Seen seen;
    MorvekVfsJob *job = make_job([&](MorvekVfsJob *job) {
      script(job, q);
      q.cancelled_after = morvek_vfs_job_cancelled(job);
    });
    seen.watch(job);
    if (!bare) g_signal_connect(job, "ask", G_CALLBACK(answer_ask), &q);
    // This handler also counts the signals, so a test can prove that a replace question was
    // settled without emitting one.
    g_signal_connect(job, "ask-replace",
                     G_CALLBACK(+[](MorvekVfsJob *, MorvekVfsInfo *, MorvekVfsInfo *, Questions *q) -> guint {
                       q->replace_signals++;
                       return 0;  // not an answer: the class default is not reached either
                     }),
                     &q);
    // Matches on the address of q, which removes the handler above. The recorders of seen carry
    // another address and stay connected.
    if (bare) g_signal_handlers_disconnect_matched(job, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &q);
    run(job, seen);
  }

  TempDir dir;
  // The file is written first, so the path names something that exists. The caller has to unref
  // the result.
  MorvekVfsPath *existing_path(const std::string &name) {
    write_file(dir / name, "data");
    return morvek_vfs_path_new((dir / name).c_str(), nullptr);
  }
};

// With nobody to answer, the question must not hang: it yields CANCEL, and the job counts as
// cancelled afterwards.
TEST_F(JobQuestions, WithoutHandlerAskAnswersCancelAndCancelsTheJob) {
  Questions q;
  ask(
      q, [](MorvekVfsJob *job, Questions &q) { q.results.push_back(_morvek_vfs_job_ask_overwrite(job, "x")); },
      /*bare=*/true);
  EXPECT_EQ(q.results, std::vector<guint>{MORVEK_VFS_JOB_RESPONSE_CANCEL});
  EXPECT_TRUE(q.cancelled_after);
}

TEST_F(JobQuestions, UnansweredReplaceFallsBackToAskWithTheTargetNamed) {
  MorvekVfsPath *source = existing_path("source");
  MorvekVfsPath *target = existing_path("target");
  Questions q;
  q.answers = {MORVEK_VFS_JOB_RESPONSE_NO};
  // The job is set up by hand here because the ask helper would connect a handler to
  // "ask-replace", and this test needs that signal to have none.
  Seen seen;
  MorvekVfsJob *job =
      make_job([&](MorvekVfsJob *job) { q.results.push_back(_morvek_vfs_job_ask_replace(job, source, target)); });
  seen.watch(job);
  g_signal_connect(job, "ask", G_CALLBACK(answer_ask), &q);
  run(job, seen);
  ASSERT_EQ(q.asked.size(), 1u);
  EXPECT_EQ(q.asked[0], "The file \"" + (dir / "target") +
                            "\" already exists. Would you like to replace it?\n\n"
                            "If you replace an existing file, its contents will be overwritten.");
  EXPECT_EQ(q.choices, std::vector<guint>{31});
  EXPECT_EQ(q.results, std::vector<guint>{MORVEK_VFS_JOB_RESPONSE_NO});
  morvek_vfs_path_unref(source);
  morvek_vfs_path_unref(target);
}

// Only one answer is scripted for three questions. If it were not remembered, the second question
// would show up in asked and get 0. So YES_ALL must give YES three times from one signal, and the
// answer to an overwrite question also settles the replace question.
TEST_F(JobQuestions, AllAnswersAreRememberedForOverwriteAndReplace) {
  MorvekVfsPath *source = existing_path("source");
  MorvekVfsPath *target = existing_path("target");
  for (guint all : {MORVEK_VFS_JOB_RESPONSE_YES_ALL, MORVEK_VFS_JOB_RESPONSE_NO_ALL}) {
    Questions q;
    q.answers = {all};
    ask(q, [&](MorvekVfsJob *job, Questions &q) {
      // The format is expanded first and the question appended after it, so "first %s" with "file"
      // becomes "first file." followed by the request to overwrite.
      q.results.push_back(_morvek_vfs_job_ask_overwrite(job, "first %s", "file"));
      q.results.push_back(_morvek_vfs_job_ask_overwrite(job, "second"));
      q.results.push_back(_morvek_vfs_job_ask_replace(job, source, target));
    });
    const guint one = all == MORVEK_VFS_JOB_RESPONSE_YES_ALL ? MORVEK_VFS_JOB_RESPONSE_YES : MORVEK_VFS_JOB_RESPONSE_NO;
    EXPECT_EQ(q.results, (std::vector<guint>{one, one, one}));
    EXPECT_EQ(q.asked, std::vector<std::string>{"first file.\n\nDo you want to overwrite it?"});
    EXPECT_EQ(q.choices, std::vector<guint>{31});
    EXPECT_EQ(q.replace_signals, 0);
  }
  morvek_vfs_path_unref(source);
  morvek_vfs_path_unref(target);
}

// With the target gone there is nothing left to replace, so the worker is told to retry. With the
// paths swapped it is the source that is missing, and the result is NO. Neither case may disturb
// the user.
TEST_F(JobQuestions, ReplaceOfVanishedTargetRetriesWithoutAsking) {
  MorvekVfsPath *source = existing_path("source");
  MorvekVfsPath *gone = morvek_vfs_path_new((dir / "gone").c_str(), nullptr);
  Questions q;
  ask(q, [&](MorvekVfsJob *job, Questions &q) {
    q.results.push_back(_morvek_vfs_job_ask_replace(job, source, gone));
    q.results.push_back(_morvek_vfs_job_ask_replace(job, gone, source));
  });
  EXPECT_EQ(q.results, (std::vector<guint>{MORVEK_VFS_JOB_RESPONSE_RETRY, MORVEK_VFS_JOB_RESPONSE_NO}));
  EXPECT_EQ(q.replace_signals, 0);
  EXPECT_TRUE(q.asked.empty());
  morvek_vfs_path_unref(source);
  morvek_vfs_path_unref(gone);
}

TEST_F(JobQuestions, SkipOffersItsFourAnswersAndRemembersSkipAll) {
  Questions q;
  q.answers = {MORVEK_VFS_JOB_RESPONSE_RETRY, MORVEK_VFS_JOB_RESPONSE_NO, MORVEK_VFS_JOB_RESPONSE_YES_ALL};
  ask(q, [](MorvekVfsJob *job, Questions &q) {
    for (int i = 0; i < 4; ++i) q.results.push_back(_morvek_vfs_job_ask_skip(job, "Failed %d", i));
  });
  // RETRY as it is, an answer not offered as 0, skip all as YES and then without a question.
  EXPECT_EQ(q.results, (std::vector<guint>{MORVEK_VFS_JOB_RESPONSE_RETRY, 0, MORVEK_VFS_JOB_RESPONSE_YES,
                                           MORVEK_VFS_JOB_RESPONSE_YES}));
  EXPECT_EQ(q.asked.size(), 3u);
  EXPECT_EQ(q.asked[0], "Failed 0.\n\nDo you want to skip it?");
  EXPECT_EQ(q.choices, (std::vector<guint>{43, 43, 43}));
  // Neither a retry, a skip nor an answer that was not offered cancels the job.
  EXPECT_FALSE(q.cancelled_after);
}

// What a modal dialog does in an "ask" handler: run its own loop until job b has finished.
struct Modal {
  Seen *b;
  // Raised by the handler to let job b begin, so b does its work only while the nested loop is
  // about to run or running.
  std::atomic<bool> *b_started;
  bool b_done_inside = false;
  GMainLoop *loop = nullptr;
};

guint run_modal(MorvekVfsJob *, const gchar *, guint, Modal *m) {
  *m->b_started = true;
  m->loop = g_main_loop_new(nullptr, FALSE);
  // Both timers keep returning CONTINUE after quitting the loop, so that their ids are still valid
  // when they are removed below.
  const guint poll = g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto *m = static_cast<Modal *>(data);
        if (m->b->finished != 1) return G_SOURCE_CONTINUE;
        m->b_done_inside = true;
        g_main_loop_quit(m->loop);
        return G_SOURCE_CONTINUE;
      },
      m);
  // Ends the nested loop after 20 seconds if b never finishes. The test then fails on
  // b_done_inside instead of hanging.
  const guint guard = g_timeout_add_seconds(
      20,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Modal *>(data)->loop);
        return G_SOURCE_CONTINUE;
      },
      m);
  g_main_loop_run(m->loop);
  g_source_remove(poll);
  g_source_remove(guard);
  g_main_loop_unref(m->loop);
  return MORVEK_VFS_JOB_RESPONSE_YES;
}

// Job a sits in its question while its handler runs a loop of its own. Job b sends eleven
// percentages, 0 to 100 in steps of 10, and waits for the main thread after each, so it can finish
// only if the nested loop serves its signals too.
TEST_F(Job, NestedMainLoopInAskKeepsOtherJobsRunning) {
  Seen seen_a, seen_b;
  std::atomic<bool> b_started{false};
  MorvekVfsJob *b = make_job([&](MorvekVfsJob *job) {
    while (!b_started) g_usleep(1000);
    for (int i = 0; i <= 100; i += 10) {
      _morvek_vfs_job_percent(job, i);
      emit_dummy_error(job);
    }
  });
  seen_b.watch(b);
  MorvekVfsJob *a = make_job(
      [](MorvekVfsJob *job) { EXPECT_EQ(_morvek_vfs_job_ask_overwrite(job, "modal"), MORVEK_VFS_JOB_RESPONSE_YES); });
  seen_a.watch(a);
  Modal modal{&seen_b, &b_started};
  g_signal_connect(a, "ask", G_CALLBACK(run_modal), &modal);
  morvek_vfs_job_launch(a);
  morvek_vfs_job_launch(b);
  g_object_unref(a);
  g_object_unref(b);
  ASSERT_TRUE(run_until([&] { return seen_a.finalized && seen_b.finalized; }));
  EXPECT_TRUE(modal.b_done_inside);
  EXPECT_EQ(seen_a.finished, 1);
  EXPECT_EQ(seen_b.finished, 1);
  EXPECT_FALSE(seen_b.percents.empty());
}

// The job sleeps for 200 ms and the test never turns the main loop itself, so both the finished
// signal and the release must have happened by the time shutdown returns.
TEST_F(Job, ShutdownReturnsAfterTheRunningJobFinished) {
  Seen seen;
  MorvekVfsJob *job = make_job([](MorvekVfsJob *) { g_usleep(200 * 1000); });
  seen.watch(job);
  morvek_vfs_job_launch(job);
  g_object_unref(job);
  _morvek_vfs_job_shutdown();
  EXPECT_EQ(seen.finished, 1);
  EXPECT_TRUE(seen.finalized);
  _morvek_vfs_job_init();  // for TearDown
}

TEST_F(Job, ProgressByPathReportsEveryEighthPath) {
  GList *paths = nullptr;
  MorvekVfsPath *root = morvek_vfs_path_new("/tmp", nullptr);
  for (int i = 0; i < 20; ++i) {
    // The list takes over each new path; all are freed together once the job is done with them.
    MorvekVfsPath *p = morvek_vfs_path_relative(root, ("f" + std::to_string(i)).c_str());
    paths = g_list_append(paths, p);
  }
  Seen seen;
  std::vector<std::string> names;
  MorvekVfsJob *job = make_job([&](MorvekVfsJob *job) {
    _morvek_vfs_job_set_total_paths(job, paths);
    for (GList *lp = paths; lp != nullptr; lp = lp->next) {
      _morvek_vfs_job_process_path(job, lp);
      emit_dummy_error(job);  // lets the main thread take each notification before the next
    }
  });
  seen.watch(job);
  run(job, seen);
  // With 20 paths, a percentage goes out at index 0, 8 and 16: 0/20, 8/20 and 16/20 are 0, 40 and
  // 80. Each path still sends its name, hence 20 messages.
  EXPECT_EQ(seen.percents, (std::vector<double>{0, 40, 80}));
  ASSERT_EQ(seen.messages.size(), 20u);
  EXPECT_EQ(seen.messages[19], "f19");
  morvek_vfs_path_list_free(paths);
  morvek_vfs_path_unref(root);
}

// The body spins until released, so the first run is certainly still going at the second launch.
// That launch must return null and print the failed precondition, which is why stderr is captured
// around it. The test keeps its reference until then so that the pointer stays valid.
TEST_F(Job, LaunchingTwiceIsRefused) {
  Seen seen;
  std::atomic<bool> release{false};
  MorvekVfsJob *job = make_job([&](MorvekVfsJob *) {
    while (!release) g_usleep(1000);
  });
  seen.watch(job);
  morvek_vfs_job_launch(job);
  testing::internal::CaptureStderr();
  EXPECT_EQ(morvek_vfs_job_launch(job), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("!job->priv->running"), std::string::npos) << err;
  release = true;
  g_object_unref(job);
  ASSERT_TRUE(run_until([&] { return seen.finalized; }));
  EXPECT_EQ(seen.finished, 1);
}

}  // namespace
