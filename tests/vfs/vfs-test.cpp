/*
 * Drives the library through its public calls: start-up and shut-down, the constructors that
 * launch jobs, the requests they refuse, and folder listing. A constructor either returns a
 * launched job, which wait_for takes over and follows on the main loop until "finished", or
 * returns null. Null comes with a GError for an unsupported request, and with a critical message,
 * caught by CriticalCatcher, for a broken precondition. The Library fixture brings the library up
 * and down around a test, while the start-up tests do so themselves. Trash tests use the folder
 * under the user data directory, not the temporary one.
 */
#include "vfs/vfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/simple-job.h"
#include "vfs/transfer-job.h"

using namespace morvek::test;

// A job that only takes its time, so that shut-down has something to wait for.
struct SlowJob {
  // Must stay the first member, because GObject treats a pointer to the instance as a pointer to
  // its parent. The same holds for the class struct below.
  MorvekVfsJob parent;
};
struct SlowJobClass {
  MorvekVfsJobClass parent;
};
G_DEFINE_TYPE(SlowJob, slow_job, MORVEK_VFS_TYPE_JOB)
static void slow_job_class_init(SlowJobClass *klass) {
  // 300 * 1000 microseconds are 0.3 s; the shut-down test derives its lower time limit from this.
  klass->parent.execute = [](MorvekVfsJob *) { g_usleep(300 * 1000); };
}
static void slow_job_init(SlowJob *) {}

namespace {

// Records the library's critical messages instead of printing them.
class CriticalCatcher {
 public:
  CriticalCatcher() {
    // GLib passes a message to a handler whose mask covers all its flags, so without the fatal and
    // recursion flags a critical marked with either would go elsewhere. The handler is given the
    // address of messages_, so the catcher must stay where it is until its destructor removes the
    // handler.
    id_ = g_log_set_handler(
        "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
          static_cast<std::vector<std::string> *>(data)->push_back(message);
        },
        &messages_);
  }
  ~CriticalCatcher() { g_log_remove_handler("morvek-vfs", id_); }
  const std::vector<std::string> &messages() const { return messages_; }

 private:
  guint id_;
  std::vector<std::string> messages_;
};

// The caller owns the reference. Text that cannot be parsed marks the test as failed, yet null is
// still returned and the test goes on.
MorvekVfsPath *path_for(const std::string &text) {
  MorvekVfsPath *path = morvek_vfs_path_new(text.c_str(), nullptr);
  EXPECT_NE(path, nullptr) << text;
  return path;
}

// Runs the main loop until job has emitted "finished"; returns its error messages. Takes the job's
// reference.
std::vector<std::string> wait_for(MorvekVfsJob *job) {
  // Lives on the stack while the handlers hold its address. That works because the loop below is
  // not left before "finished"; a job that never emits it would hang the test.
  struct State {
    bool finished = false;
    std::vector<std::string> errors;
  } state;
  // The unary plus turns the lambda into the plain function pointer that G_CALLBACK can cast. The
  // message is copied because the handler does not own the error.
  g_signal_connect(job, "error",
                   G_CALLBACK(+[](MorvekVfsJob *, GError *e, State *s) { s->errors.push_back(e->message); }), &state);
  g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, State *s) { s->finished = true; }), &state);
  while (!state.finished) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(job);
  return state.errors;
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override { morvek_vfs_init(); }
  void TearDown() override { morvek_vfs_shutdown(); }
  // As a member it is built before SetUp and destroyed after TearDown, so the files are still
  // there while shut-down waits for jobs.
  TempDir dir;
};

}  // namespace

// Start-ups are counted: after two inits and one shut-down the library is still up, and the second
// shut-down takes it down. The calls have to balance, or a later test would start from the wrong
// state.
TEST(LibraryStartUp, OnlyTheOutermostPairWorks) {
  morvek_vfs_init();
  morvek_vfs_init();
  morvek_vfs_shutdown();
  // Still up: jobs launch and trash paths resolve.
  MorvekVfsPath *root = morvek_vfs_path_get_for_root();
  MorvekVfsJob *job = morvek_vfs_job_launch(MORVEK_VFS_JOB(g_object_new(slow_job_get_type(), nullptr)));
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(wait_for(job).empty());
  MorvekVfsPath *trash = morvek_vfs_path_new("trash:///0-item", nullptr);
  gchar *local = morvek_vfs_path_translate_dup_string(trash, MORVEK_VFS_PATH_SCHEME_FILE, nullptr);
  EXPECT_NE(local, nullptr);
  g_free(local);
  morvek_vfs_path_unref(trash);
  morvek_vfs_path_unref(root);

  morvek_vfs_shutdown();
  {
    // Down: nothing launches any more.
    CriticalCatcher catcher;
    MorvekVfsJob *unlaunched = MORVEK_VFS_JOB(g_object_new(slow_job_get_type(), nullptr));
    EXPECT_EQ(morvek_vfs_job_launch(unlaunched), nullptr);
    // A refused launch leaves the caller's reference alone, so it is released here; after a
    // successful launch wait_for does that.
    g_object_unref(unlaunched);
    ASSERT_EQ(catcher.messages().size(), 1u);
    EXPECT_NE(catcher.messages()[0].find("job_pool != NULL"), std::string::npos) << catcher.messages()[0];
  }
  // And it comes up again.
  morvek_vfs_init();
  MorvekVfsJob *again = morvek_vfs_job_launch(MORVEK_VFS_JOB(g_object_new(slow_job_get_type(), nullptr)));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(wait_for(again).empty());
  morvek_vfs_shutdown();
}

TEST(LibraryStartUp, ShutDownWaitsForRunningJobs) {
  morvek_vfs_init();
  int finished = 0;
  for (int n = 0; n < 3; ++n) {
    MorvekVfsJob *job = morvek_vfs_job_launch(MORVEK_VFS_JOB(g_object_new(slow_job_get_type(), nullptr)));
    // The handlers write to a local counter, which must outlive the jobs. It does, as shut-down
    // returns after all three have finished.
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, int *count) { ++*count; }), &finished);
    // The running job holds its own reference until "finished".
    g_object_unref(job);
  }
  const gint64 start = g_get_monotonic_time();
  morvek_vfs_shutdown();
  // The test never runs the main loop, so a count of 3 shows that shut-down itself gets the
  // signals delivered. The clock is read after the launches, so the limit for jobs of 300 ms is
  // 250 ms, leaving 50 ms for the time between the first launch and that reading.
  EXPECT_EQ(finished, 3);
  EXPECT_GE(g_get_monotonic_time() - start, 250 * 1000);
}

TEST_F(Library, ConstructorsStartJobsThatDoTheirWork) {
  const std::string src = dir / "src";
  write_file(src, "payload");
  // Set explicitly, since the mode of a new file depends on the umask and the chmod case counts
  // from 0644. Clearing the file mask 0022 leaves 0644, and adding 0002 gives the expected 0646;
  // the folder bits would have given 0700.
  ASSERT_EQ(chmod(src.c_str(), 0644), 0);
  MorvekVfsPath *p_src = path_for(src);
  auto at = [&](const char *name) { return path_for(dir / name); };
  // start launches the job, type is the class the job must have, and done looks at the disk after
  // it has finished. The functions capture the paths by reference, so these are released after the
  // loop.
  struct Case {
    const char *what;
    std::function<MorvekVfsJob *(GError **)> start;
    GType type;
    std::function<bool()> done;
  };
  MorvekVfsPath *p_copy = at("copy"), *p_moved = at("moved"), *p_link = at("link"), *p_new = at("new"),
                *p_newdir = at("newdir"), *p_gone = at("gone");
  write_file(dir / "gone", "");
  write_file(dir / "to-move", "m");
  MorvekVfsPath *p_to_move = at("to-move");
  auto exists = [&](const char *name) { return g_file_test((dir / name).c_str(), G_FILE_TEST_EXISTS) != 0; };
  // lstat looks at a link itself, not at its target. If it fails, the zeroed struct gives mode 0,
  // which does not match the expected one.
  auto mode_of = [&](const std::string &p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  // Group and owner are set to the process's own ids, so that the cases need no privileges. For
  // these two and the deep count, a run without errors is the whole check.
  const Case cases[] = {
      {"copy", [&](GError **e) { return morvek_vfs_copy_file(p_src, p_copy, e); }, MORVEK_VFS_TYPE_TRANSFER_JOB,
       [&] { return read_file(dir / "copy") == "payload"; }},
      {"move", [&](GError **e) { return morvek_vfs_move_file(p_to_move, p_moved, e); }, MORVEK_VFS_TYPE_TRANSFER_JOB,
       [&] { return exists("moved") && !exists("to-move"); }},
      {"link", [&](GError **e) { return morvek_vfs_link_file(p_src, p_link, e); }, MORVEK_VFS_TYPE_SIMPLE_JOB,
       [&] { return g_file_test((dir / "link").c_str(), G_FILE_TEST_IS_SYMLINK) != 0; }},
      {"unlink", [&](GError **e) { return morvek_vfs_unlink_file(p_gone, e); }, MORVEK_VFS_TYPE_SIMPLE_JOB,
       [&] { return !exists("gone"); }},
      {"create", [&](GError **e) { return morvek_vfs_create_file(p_new, e); }, MORVEK_VFS_TYPE_SIMPLE_JOB,
       [&] { return exists("new"); }},
      {"mkdir", [&](GError **e) { return morvek_vfs_make_directory(p_newdir, e); }, MORVEK_VFS_TYPE_SIMPLE_JOB,
       [&] { return g_file_test((dir / "newdir").c_str(), G_FILE_TEST_IS_DIR) != 0; }},
      {"chmod",
       [&](GError **e) {
         // Folder bits must not touch a file; the file mask takes the group's write bit away only.
         return morvek_vfs_change_mode(p_src, MorvekVfsFileMode(07777), MorvekVfsFileMode(0700),
                                       MorvekVfsFileMode(0022), MorvekVfsFileMode(0002), FALSE, e);
       },
       MORVEK_VFS_TYPE_SIMPLE_JOB, [&] { return mode_of(src) == 0646; }},
      {"chgrp", [&](GError **e) { return morvek_vfs_change_group(p_src, getegid(), FALSE, e); },
       MORVEK_VFS_TYPE_SIMPLE_JOB, [] { return true; }},
      {"chown", [&](GError **e) { return morvek_vfs_change_owner(p_src, geteuid(), FALSE, e); },
       MORVEK_VFS_TYPE_SIMPLE_JOB, [] { return true; }},
      {"deep count", [&](GError **e) { return morvek_vfs_deep_count(p_src, MORVEK_VFS_DEEP_COUNT_FLAGS_NONE, e); },
       MORVEK_VFS_TYPE_DEEP_COUNT_JOB, [] { return true; }},
  };
  for (const Case &c : cases) {
    GError *error = nullptr;
    MorvekVfsJob *job = c.start(&error);
    ASSERT_NE(job, nullptr) << c.what << ": " << (error ? error->message : "");
    // Has to come before wait_for, which gives up the job's reference.
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(job, c.type)) << c.what << " is a " << G_OBJECT_TYPE_NAME(job);
    EXPECT_EQ(wait_for(job), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(c.done()) << c.what;
  }
  for (MorvekVfsPath *p : {p_src, p_copy, p_moved, p_link, p_new, p_newdir, p_gone, p_to_move})
    morvek_vfs_path_unref(p);
}

TEST_F(Library, ListFormsTakeEveryPath) {
  GList *sources = nullptr, *targets = nullptr, *created = nullptr;
  for (const char *name : {"a", "b", "c"}) {
    write_file(dir / name, name);
    sources = g_list_append(sources, path_for(dir / name));
    targets = g_list_append(targets, path_for(dir / (std::string(name) + ".lnk")));
    created = g_list_append(created, path_for(dir / (std::string(name) + ".new")));
  }
  EXPECT_TRUE(wait_for(morvek_vfs_link_files(sources, targets, nullptr)).empty());
  EXPECT_TRUE(wait_for(morvek_vfs_create_files(created, nullptr)).empty());
  // The sources go last because the links point at them. This leaves the links dangling, so the
  // check below asks for G_FILE_TEST_IS_SYMLINK, which looks at the link itself;
  // G_FILE_TEST_EXISTS would follow it and report false.
  EXPECT_TRUE(wait_for(morvek_vfs_unlink_files(sources, nullptr)).empty());
  for (const char *name : {"a", "b", "c"}) {
    EXPECT_TRUE(g_file_test((dir / (std::string(name) + ".lnk")).c_str(), G_FILE_TEST_IS_SYMLINK)) << name;
    EXPECT_TRUE(g_file_test((dir / (std::string(name) + ".new")).c_str(), G_FILE_TEST_EXISTS)) << name;
    EXPECT_FALSE(g_file_test((dir / name).c_str(), G_FILE_TEST_EXISTS)) << name;
  }
  for (GList *l : {sources, targets, created}) morvek_vfs_path_list_free(l);
}

TEST_F(Library, NothingIsMadeOrChangedInTheTrash) {
  const std::string files = std::string(g_get_user_data_dir()) + "/Trash/files";
  g_mkdir_with_parents(files.c_str(), 0700);
  write_file(files + "/trashed", "x");
  MorvekVfsPath *trashed = path_for("trash:///0-trashed");
  MorvekVfsPath *fresh = path_for("trash:///0-fresh");
  const std::vector<std::pair<const char *, std::function<MorvekVfsJob *(GError **)>>> refused = {
      {"create", [&](GError **e) { return morvek_vfs_create_file(fresh, e); }},
      {"mkdir", [&](GError **e) { return morvek_vfs_make_directory(fresh, e); }},
      {"chmod",
       [&](GError **e) {
         return morvek_vfs_change_mode(trashed, MorvekVfsFileMode(0777), MorvekVfsFileMode(0), MorvekVfsFileMode(0777),
                                       MorvekVfsFileMode(0), FALSE, e);
       }},
      {"chgrp", [&](GError **e) { return morvek_vfs_change_group(trashed, getegid(), FALSE, e); }},
      {"chown", [&](GError **e) { return morvek_vfs_change_owner(trashed, geteuid(), FALSE, e); }},
  };
  // The refusal comes from the call itself and not from a running job, so there is nothing to wait
  // for and no reference to release.
  for (const auto &[what, start] : refused) {
    GError *error = nullptr;
    EXPECT_EQ(start(&error), nullptr) << what;
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS)) << what;
    if (error) {
      EXPECT_STREQ(error->message, "Operation not supported") << what;
    }
    g_clear_error(&error);
  }
  EXPECT_EQ(read_file(files + "/trashed"), "x");

  // Deleting for good is what the trash is for.
  GError *error = nullptr;
  MorvekVfsJob *job = morvek_vfs_unlink_file(trashed, &error);
  ASSERT_NE(job, nullptr) << (error ? error->message : "");
  EXPECT_TRUE(wait_for(job).empty());
  EXPECT_FALSE(g_file_test((files + "/trashed").c_str(), G_FILE_TEST_EXISTS));
  morvek_vfs_path_unref(trashed);
  morvek_vfs_path_unref(fresh);
}

TEST_F(Library, RefusedArgumentsLogAndGiveNothing) {
  MorvekVfsPath *a = path_for(dir / "a"), *b = path_for(dir / "b"), *root = morvek_vfs_path_get_for_root();
  // The lists borrow the paths, and a is in both. They are therefore freed with g_list_free, and
  // the paths are released one by one at the end; freeing the paths with the lists would release a
  // twice.
  GList *one = g_list_append(nullptr, a);
  GList *two = g_list_append(g_list_append(nullptr, a), b);
  GError *preset = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "earlier");
  struct Case {
    const char *what;
    std::function<MorvekVfsJob *()> start;
    // A piece of the failed check's source text, which GLib quotes in its message. Rewording a
    // check in the library means changing it here too.
    const char *condition;
  };
  const Case cases[] = {
      {"link lists of different lengths", [&] { return morvek_vfs_link_files(one, two, nullptr); },
       "g_list_length (source_path_list) == g_list_length (target_path_list)"},
      {"link from a root", [&] { return morvek_vfs_link_file(root, b, nullptr); }, "morvek_vfs_path_is_root"},
      {"copy without target", [&] { return morvek_vfs_copy_file(a, nullptr, nullptr); }, "target_path != NULL"},
      {"deep count of nothing",
       [&] { return morvek_vfs_deep_count(nullptr, MORVEK_VFS_DEEP_COUNT_FLAGS_NONE, nullptr); }, "path != NULL"},
      {"error already set", [&] { return morvek_vfs_create_file(a, &preset); }, "*error == NULL"},
  };
  for (const Case &c : cases) {
    // Made anew for each case, so that the count of one message refers to this call alone.
    CriticalCatcher catcher;
    EXPECT_EQ(c.start(), nullptr) << c.what;
    ASSERT_EQ(catcher.messages().size(), 1u) << c.what;
    EXPECT_NE(catcher.messages()[0].find(c.condition), std::string::npos) << catcher.messages()[0];
  }
  EXPECT_STREQ(preset->message, "earlier");
  g_error_free(preset);
  g_list_free(one);
  g_list_free(two);
  for (MorvekVfsPath *p : {a, b, root}) morvek_vfs_path_unref(p);
}

TEST_F(Library, ListingInTheCallingThread) {
  const std::string folder = dir / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
  for (const char *name : {"one.txt", "two.png", "sub"}) {
    if (std::string(name) == "sub")
      mkdir((folder + "/sub").c_str(), 0755);
    else
      write_file(folder + "/" + name, "x");
  }
  // names must be written in sorted order, because the listing is sorted before it is compared:
  // "one.txt", "sub", "two.png".
  struct Case {
    std::string path;
    std::vector<std::string> names;
    bool fails;
  };
  // The trash listing is compared as a whole, so a file that another test left in this folder
  // would appear as an extra name and fail the case.
  const std::string files = std::string(g_get_user_data_dir()) + "/Trash/files";
  g_mkdir_with_parents(files.c_str(), 0700);
  write_file(files + "/thrown", "x");
  const Case cases[] = {
      {folder, {"one.txt", "sub", "two.png"}, false},
      {dir / "empty", {}, false},
      {dir / "missing", {}, true},
      {"trash:///", {"0-thrown"}, false},
  };
  for (const Case &c : cases) {
    MorvekVfsPath *path = path_for(c.path);
    GError *error = nullptr;
    // An empty folder and a failed read both give an empty list, and the error is what tells them
    // apart, as the cases "empty" and "missing" show.
    GList *infos = morvek_vfs_listdir_sync(path, &error);
    EXPECT_EQ(error != nullptr, c.fails) << c.path;
    g_clear_error(&error);
    std::vector<std::string> names;
    for (GList *lp = infos; lp; lp = lp->next)
      names.push_back(morvek_vfs_path_get_name(static_cast<MorvekVfsInfo *>(lp->data)->path));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.path;
    morvek_vfs_info_list_free(infos);

    // The same through a job.
    if (!c.fails) {
      MorvekVfsJob *job = morvek_vfs_listdir(path, nullptr);
      ASSERT_TRUE(MORVEK_VFS_IS_SIMPLE_JOB(job));
      guint seen = 0;
      // Adds up the lengths, so the result is right whether the entries come in one list or
      // several. For the empty folder the count has to stay at 0.
      g_signal_connect(job, "infos-ready", G_CALLBACK(+[](MorvekVfsJob *, GList *list, guint *n) -> gboolean {
                         *n += g_list_length(list);
                         return FALSE;
                       }),
                       &seen);
      EXPECT_TRUE(wait_for(job).empty()) << c.path;
      EXPECT_EQ(seen, c.names.size()) << c.path;
    }
    morvek_vfs_path_unref(path);
  }
}
