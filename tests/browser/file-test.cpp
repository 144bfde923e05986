/*
 * Exercises file objects against real files in a temporary directory, comparing what an object
 * reports with the disk or with tools such as stat and tdbdump. A test gets its object from the
 * fixture's file helper, which goes through a cache shared by the whole process. That cache holds
 * no reference, so the references a test keeps decide how long an entry lives and whether the next
 * request builds a fresh object. File facts are read lazily, so the order of queries matters in
 * the tests on stale infos. Drop handling and the freezable change monitor are tested on the same
 * objects.
 */
#include "browser/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browser/file-monitor.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

class FileTest : public ::testing::Test {
 protected:
  // DropTest inherits this, so a run of both suites calls morvek_vfs_init twice in one process.
  static void SetUpTestSuite() { morvek_vfs_init(); }

  // The caller owns the returned reference and releases it with morvek_vfs_path_unref.
  static MorvekVfsPath *path(const std::string &text) {
    MorvekVfsPath *p = morvek_vfs_path_new(text.c_str(), nullptr);
    EXPECT_NE(p, nullptr) << text;
    return p;
  }
  // Returns a reference that the caller drops with g_object_unref. Failures are recorded with
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  static MorvekFile *file(const std::string &text) {
    MorvekVfsPath *p = path(text);
    GError *error = nullptr;
    MorvekFile *f = morvek_file_get_for_path(p, &error);
    EXPECT_NE(f, nullptr) << text << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    morvek_vfs_path_unref(p);
    return f;
  }
  // Polls the default main context without blocking, so that timers and monitor events get
  // delivered while waiting. The condition is evaluated once more after the loop, so one that
  // turns true right at the deadline still counts.
  static bool run_until(const std::function<bool()> &done, int ms = 3000) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (!done() && g_get_monotonic_time() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    return done();
  }
  // Runs the change in another process, so the library learns of it from the file system and not
  // from its own calls. A failed ASSERT leaves this helper but not the calling test.
  static void sh(const std::string &script) {
    CommandResult r = run_command({"sh", "-c", script});
    ASSERT_EQ(r.status, 0) << script << ": " << r.err;
  }

  TempDir dir;
};

TEST_F(FileTest, OneObjectPerPathWhetherReachedByUriOrPath) {
  write_file(dir / "a b.txt", "x");
  MorvekFile *by_path = file(dir / "a b.txt");
  gchar *uri = g_filename_to_uri((dir / "a b.txt").c_str(), nullptr, nullptr);
  MorvekFile *by_uri = morvek_file_get_for_uri(uri, nullptr);
  g_free(uri);
  EXPECT_EQ(by_path, by_uri);
  EXPECT_EQ(morvek_file_cache_lookup(morvek_file_get_path(by_path)), by_path);

  // The path needs a reference of its own because it is looked up after the file object that
  // supplied it has gone.
  MorvekVfsPath *p = morvek_vfs_path_ref(morvek_file_get_path(by_path));
  // Dropping the two references is enough to empty the entry, which shows that the earlier cache
  // lookup returned a borrowed pointer.
  g_object_unref(by_uri);
  g_object_unref(by_path);
  EXPECT_EQ(morvek_file_cache_lookup(p), nullptr) << "the cache must not keep a file alive";
  morvek_vfs_path_unref(p);

  GError *error = nullptr;
  EXPECT_EQ(morvek_file_get_for_path(morvek_vfs_path_get_for_root(), nullptr) != nullptr, true);
  MorvekFile *root = morvek_file_cache_lookup(morvek_vfs_path_get_for_root());
  // Having no parent is reported as an error along with the NULL result, so the caller can tell
  // the reason.
  EXPECT_EQ(morvek_file_get_parent(root, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  g_error_free(error);
}

TEST_F(FileTest, RenameOfWatchedFileMovesWatchAndCacheEntry) {
  write_file(dir / "old.txt", "x");
  MorvekFile *f = file(dir / "old.txt");
  // Watches are counted. Taking two shows that a rename carries the whole count over and not just
  // the fact of being watched.
  morvek_file_watch(f);
  morvek_file_watch(f);
  std::vector<std::string> signals;
  // The swapped connection passes the user data first, which lets a one-argument callback receive
  // the vector. The plus sign turns the lambda into the function pointer that G_CALLBACK can cast.
  g_signal_connect_swapped(f, "renamed", G_CALLBACK(+[](std::vector<std::string> *s) { s->push_back("renamed"); }),
                           &signals);
  g_signal_connect_swapped(f, "changed", G_CALLBACK(+[](std::vector<std::string> *s) { s->push_back("changed"); }),
                           &signals);
  gboolean destroyed = FALSE;
  g_signal_connect_swapped(f, "destroy", G_CALLBACK(+[](gboolean *d) { *d = TRUE; }), &destroyed);

  MorvekVfsPath *old_path = path(dir / "old.txt");
  GError *error = nullptr;
  ASSERT_TRUE(morvek_file_rename(f, "new.txt", &error)) << (error ? error->message : "");
  // Both signals have arrived although the main loop has not run since the rename, so they are
  // emitted inside the call, "renamed" before "changed".
  EXPECT_EQ(signals, (std::vector<std::string>{"renamed", "changed"}));
  EXPECT_EQ(morvek_file_cache_lookup(old_path), nullptr);
  MorvekVfsPath *new_path = path(dir / "new.txt");
  EXPECT_EQ(morvek_file_cache_lookup(new_path), f);
  EXPECT_STREQ(morvek_file_get_display_name(f), "new.txt");
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(f), "morvek-file-watch-count")), 2);

  // The watch follows the new name: a change there reloads, a removal destroys.
  signals.clear();
  sh("echo more >> '" + (dir / "new.txt") + "'");
  EXPECT_TRUE(run_until([&] { return !signals.empty(); })) << "no reload after a change of the renamed file";
  sh("rm '" + (dir / "new.txt") + "'");
  EXPECT_TRUE(run_until([&] { return destroyed; })) << "no destroy after the renamed file went";

  // Balances the two watch calls above. The count has to be released even though the object was
  // already destroyed by the removal.
  morvek_file_unwatch(f);
  morvek_file_unwatch(f);
  g_object_unref(f);
  morvek_vfs_path_unref(old_path);
  morvek_vfs_path_unref(new_path);
}

TEST_F(FileTest, StaleObjectLeavesTheCacheEntryOfItsSuccessorAlone) {
  write_file(dir / "a", "x");
  write_file(dir / "b", "y");
  MorvekFile *stale = file(dir / "b");
  // The file is removed directly and its object is not watched, so the stale object keeps its
  // cache entry under this name until the rename takes it over.
  ASSERT_EQ(unlink((dir / "b").c_str()), 0);
  MorvekFile *a = file(dir / "a");
  ASSERT_TRUE(morvek_file_rename(a, "b", nullptr));
  MorvekVfsPath *b = path(dir / "b");
  EXPECT_EQ(morvek_file_cache_lookup(b), a);
  // Finalising must compare the entry with the dying object before removing it. Removal by path
  // alone would throw out the renamed file, which now lives under the same name.
  g_object_unref(stale);
  EXPECT_EQ(morvek_file_cache_lookup(b), a) << "finalising the old object removed the renamed file's entry";
  g_object_unref(a);
  EXPECT_EQ(morvek_file_cache_lookup(b), nullptr);
  morvek_vfs_path_unref(b);
}

TEST_F(FileTest, MarkStaleChangesACopyAndTheNextQueryRereads) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  MorvekFile *f = file(dir / "sub");
  // Starts from a fully read info, so that a fast flag seen later can come only from the marking.
  morvek_file_refresh_if_stale(f);
  // The extra reference makes the info shared, which obliges the file to edit a copy when it is
  // marked stale.
  MorvekVfsInfo *shared = morvek_vfs_info_ref(morvek_file_get_info(f));
  morvek_file_mark_stale(f);
  EXPECT_EQ(shared->type, MORVEK_VFS_FILE_TYPE_DIRECTORY) << "an info shared with others was edited";
  EXPECT_EQ(shared->flags & MORVEK_VFS_FILE_FLAGS_FAST, 0u);
  // Asking for the kind does not re-read, so it shows the marked state. The directory query below
  // does re-read, which is why needs_resolve is true before it and false after it.
  EXPECT_EQ(morvek_file_get_kind(f), MORVEK_VFS_FILE_TYPE_UNKNOWN);
  EXPECT_TRUE(morvek_file_needs_resolve(f));
  EXPECT_TRUE(morvek_file_is_directory(f));
  EXPECT_FALSE(morvek_file_needs_resolve(f));
  morvek_vfs_info_unref(shared);
  g_object_unref(f);
}

TEST_F(FileTest, RereadLeavesAnInfoHeldElsewhereAsItWas) {
  // A name that is not plain ASCII, so that the info owns its display name.
  const std::string where = dir / "na\xc3\xafve";
  write_file(where, "abc");
  MorvekFile *f = file(where);
  MorvekVfsInfo *held = morvek_vfs_info_ref(morvek_file_get_info(f));
  // The held info is a fast one, as the flag check below confirms, so its size is remembered here
  // and not assumed to be 3.
  const guint64 size_before = held->size;
  write_file(where, "abcd");
  morvek_file_refresh_if_stale(f);
  EXPECT_NE(held->flags & MORVEK_VFS_FILE_FLAGS_FAST, 0u) << "a re-read edited an info held by another";
  EXPECT_EQ(held->size, size_before);
  EXPECT_EQ(morvek_file_get_size(f), 4u);
  morvek_vfs_info_unref(held);

  // Held by the file alone, a reload and a re-read still bring the new facts.
  write_file(where, "abcdef");
  // A reload marks the info stale without reading the file; the new size of 6 arrives with the
  // refresh below.
  morvek_file_reload(f);
  EXPECT_TRUE(morvek_file_needs_resolve(f));
  morvek_file_refresh_if_stale(f);
  EXPECT_FALSE(morvek_file_needs_resolve(f));
  EXPECT_EQ(morvek_file_get_size(f), 6u);
  // The display name is memory owned by the info, so a re-read in place that freed or lost it
  // would show up here.
  EXPECT_STREQ(morvek_file_get_display_name(f), "na\xc3\xafve");
  EXPECT_EQ(morvek_file_cache_lookup(morvek_file_get_path(f)), f);
  g_object_unref(f);
}

TEST_F(FileTest, ListedScriptIsExecutableOnlyWithItsExecuteBit) {
  write_file(dir / "plain.sh", "#!/bin/sh\n");
  write_file(dir / "runnable.sh", "#!/bin/sh\n");
  // The modes are set explicitly because those of newly created files depend on the umask.
  chmod((dir / "plain.sh").c_str(), 0644);
  chmod((dir / "runnable.sh").c_str(), 0755);
  MorvekVfsPath *folder = path(dir.path());
  GList *infos = morvek_vfs_listdir_sync(folder, nullptr);
  std::map<std::string, MorvekFile *> files;
  for (GList *lp = infos; lp; lp = lp->next) {
    MorvekFile *f = morvek_file_get_for_info(static_cast<MorvekVfsInfo *>(lp->data));
    files[morvek_file_get_display_name(f)] = f;
  }
  morvek_vfs_info_list_free(infos);
  // Stops before the lookups below, since operator[] on a missing name would insert a null file
  // and pass it on.
  ASSERT_EQ(files.size(), 2u);
  // Asked before the executable checks, because a query that re-reads the info would clear the
  // fast state.
  EXPECT_TRUE(morvek_file_needs_resolve(files["plain.sh"])) << "a listing should give fast infos";
  EXPECT_FALSE(morvek_file_is_executable(files["plain.sh"]));
  EXPECT_TRUE(morvek_file_is_executable(files["runnable.sh"]));
  for (auto &[name, f] : files) g_object_unref(f);
  morvek_vfs_path_unref(folder);
}

struct NameCase {
  const char *a;
  const char *b;
  bool case_sensitive;
  int expected;  // sign of compare(a, b)
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of NameCase.
// It makes a failing case print its two names and its case mode.
void PrintTo(const NameCase &c, std::ostream *os) {
  *os << '"' << c.a << "\" vs \"" << c.b << '"' << (c.case_sensitive ? " (cs)" : " (ci)");
}

class NameOrder : public testing::TestWithParam<NameCase> {};

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Comparing both ways round catches an order that contradicts itself, which a sort could not work
// with. The sign is enough, as the size of the result carries no meaning.
TEST_P(NameOrder, ComparesAsExpectedBothWays) {
  const NameCase &c = GetParam();
  EXPECT_EQ(sign(morvek_file_compare_names(c.a, c.b, c.case_sensitive)), c.expected);
  EXPECT_EQ(sign(morvek_file_compare_names(c.b, c.a, c.case_sensitive)), -c.expected);
}

// Runs of digits compare by value: "x9z" comes before "x10a" because 9 is less than 10, before z
// and a are looked at. Equal values are settled by leading zeros, so "file10" precedes "file010".
// With case ignored "B" follows "a", but with case respected it precedes it. The last two rows are
// UTF-8 text, where ignoring case must also work for accented letters.
INSTANTIATE_TEST_SUITE_P(
    Table, NameOrder,
    testing::Values(NameCase{"file2", "file10", true, -1}, NameCase{"file10", "file100", true, -1},
                    NameCase{"file10", "file100", false, -1}, NameCase{"img_100.jpg", "img_1000.jpg", true, -1},
                    NameCase{"file19", "file100", true, -1}, NameCase{"file10", "file010", true, -1},
                    NameCase{"file1a", "file12", true, -1}, NameCase{"a9", "a10", true, -1},
                    NameCase{"x9z", "x10a", true, -1}, NameCase{"v1.9", "v1.10", true, -1},
                    // Longer than any machine word: still by value.
                    NameCase{"n123456789012345678901234567890", "n123456789012345678901234567891", true, -1},
                    NameCase{"n99999999999999999999", "n100000000000000000000", true, -1},
                    NameCase{"abc", "ABC", false, 0}, NameCase{"abc", "abc", true, 0}, NameCase{"ABC", "abc", true, -1},
                    NameCase{"A", "a9", true, -1}, NameCase{"B", "a", false, 1}, NameCase{"B", "a", true, -1},
                    NameCase{"", "a", true, -1}, NameCase{"ab", "abc", true, -1},
                    NameCase{"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false, 0},
                    NameCase{"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", false, 0}));

TEST_F(FileTest, EmblemsAreStoredWithoutTheAutomaticOnesAndReadBack) {
  write_file(dir / "doc", "x");
  MorvekFile *f = file(dir / "doc");
  morvek_file_refresh_if_stale(f);
  GList *names = nullptr;
  for (const char *n : {"emblem-desktop", "emblem-important", "emblem-noread", "emblem-cool"})
    names = g_list_append(names, const_cast<char *>(n));
  morvek_file_set_emblem_names(f, names);
  // Frees the list cells alone; the names are string literals, so the setter must neither free nor
  // change them.
  g_list_free(names);
  // Dropping the last reference empties the cache entry, so the later request for the same path
  // builds a new object that has to read the stored emblems.
  g_object_unref(f);

  // A separate process dumps the database, so the check covers what has reached the file on disk
  // and not what the library holds in memory.
  CommandResult dump = run_command({"tdbdump", home() + "/.cache/Morvek/metafile.tdb"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("emblem-important;emblem-cool"), std::string::npos) << dump.out;
  EXPECT_EQ(dump.out.find("emblem-desktop"), std::string::npos) << dump.out;
  EXPECT_EQ(dump.out.find("emblem-noread"), std::string::npos) << dump.out;

  // A new object reads them from the metafile.
  f = file(dir / "doc");
  morvek_file_refresh_if_stale(f);
  auto read = [&] {
    std::vector<std::string> out;
    GList *list = morvek_file_get_emblem_names(f);
    for (GList *lp = list; lp; lp = lp->next) out.emplace_back(static_cast<const char *>(lp->data));
    // The cells belong to the caller but the strings do not, hence the copies into out and no
    // freeing of the elements.
    g_list_free(list);
    return out;
  };
  EXPECT_EQ(read(), (std::vector<std::string>{"emblem-important", "emblem-cool"}));

  // An unreadable file shows "emblem-noread" in front, and never "emblem-nowrite" as well.
  MorvekVfsInfo *info = morvek_vfs_info_copy(morvek_file_get_info(f));
  info->flags &= ~(MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE);
  info->flags |= MORVEK_VFS_FILE_FLAGS_SYMLINK;
  info->uid = geteuid();
  // The file keeps its own reference to the installed info, so the one from the copy is released
  // right after.
  morvek_file_install_info(f, info);
  morvek_vfs_info_unref(info);
  EXPECT_EQ(read(),
            (std::vector<std::string>{"emblem-noread", "emblem-symbolic-link", "emblem-important", "emblem-cool"}));

  // Clearing the list removes the record.
  morvek_file_set_emblem_names(f, nullptr);
  dump = run_command({"tdbdump", home() + "/.cache/Morvek/metafile.tdb"});
  EXPECT_EQ(dump.out.find("emblem-important"), std::string::npos) << dump.out;
  g_object_unref(f);
}

TEST_F(FileTest, ModeStringMatchesStat) {
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "l").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0600), 0);
  struct Case {
    std::string name;
    mode_t mode;
  };
  // The special bits replace an execute letter: 04755 gives "-rwsr-xr-x", 02750 gives
  // "-rwxr-s---", and the directory with 01777 gives "drwxrwxrwt".
  const std::vector<Case> cases = {{"f1", 0644}, {"f2", 0755}, {"f3", 04755}, {"f4", 02750},
                                   {"f5", 0000}, {"d", 01777}, {"p", 0640}};
  for (const Case &c : cases) {
    const std::string p = dir / c.name;
    if (c.name[0] == 'f') write_file(p, "");
    ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
    MorvekFile *f = file(p);
    morvek_file_refresh_if_stale(f);
    gchar *mode = morvek_file_get_mode_string(f);
    CommandResult st = run_command({"stat", "-c", "%A", p});
    std::string expected = st.out.substr(0, st.out.find('\n'));
    if (expected[0] == 'p') expected[0] = 'f';  // a FIFO is "f" here
    // Comparing with a std::string compares the text and not the pointers.
    EXPECT_EQ(mode, expected) << c.name;
    g_free(mode);
    g_object_unref(f);
  }

  // set-user-id without the execute bit still shows "s" (stat writes "S").
  write_file(dir / "suid", "");
  chmod((dir / "suid").c_str(), 04644);
  MorvekFile *f = file(dir / "suid");
  morvek_file_refresh_if_stale(f);
  gchar *mode = morvek_file_get_mode_string(f);
  EXPECT_STREQ(mode, "-rwsr--r--");
  g_free(mode);
  g_object_unref(f);
}

class DropTest : public FileTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "src/inner").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "dst").c_str(), 0755), 0);
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "tool.sh", "#!/bin/sh\n");
    chmod((dir / "tool.sh").c_str(), 0755);
    write_file(dir / "doc.txt", "d");
    // No real drag takes place. The context just carries the offered and suggested actions, which
    // a test may overwrite before calling drop.
    context = gdk_drag_context_new();
    context->actions =
        GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK | GDK_ACTION_PRIVATE);
    context->suggested_action = GDK_ACTION_COPY;
  }
  void TearDown() override { g_object_unref(context); }

  // The mask and the suggested action for dropping sources on target.
  std::pair<guint, guint> drop(const std::string &target, const std::vector<std::string> &sources) {
    MorvekFile *t = file(target);
    GList *paths = nullptr;
    // Each reference from path passes to the list, and morvek_vfs_path_list_free releases the
    // paths together with the cells.
    for (const std::string &s : sources) paths = g_list_append(paths, path(s));
    GdkDragAction suggested = GdkDragAction(0);
    const guint mask = morvek_file_accepts_drop(t, paths, context, &suggested);
    morvek_vfs_path_list_free(paths);
    g_object_unref(t);
    return {mask, guint(suggested)};
  }

  GdkDragContext *context = nullptr;
};

TEST_F(DropTest, FolderTakesFilesAndRefusesDropsIntoThemselves) {
  // The context offers PRIVATE too, but a folder does not accept it, so it is missing from this
  // mask.
  const guint folder_mask = GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK;

  // A source not in the cache keeps the offered copy.
  EXPECT_EQ(drop(dir / "dst", {dir / "src/a.txt"}), std::make_pair(folder_mask, guint(GDK_ACTION_COPY)));
  // A cached source on the same device, owned by us, becomes a move.
  MorvekFile *held = file(dir / "src/a.txt");
  EXPECT_EQ(drop(dir / "dst", {dir / "src/a.txt"}), std::make_pair(folder_mask, guint(GDK_ACTION_MOVE)));
  // Released so that the drops below again see a source that is not in the cache and is not turned
  // into a move.
  g_object_unref(held);

  EXPECT_EQ(drop(dir / "dst", {}).first, 0u);
  EXPECT_EQ(drop(dir / "src", {dir / "src/a.txt"}).first, 0u) << "dropped on its own parent";
  EXPECT_EQ(drop(dir / "src", {dir / "src"}).first, 0u) << "dropped on itself";
  EXPECT_EQ(drop(dir / "src/inner", {dir / "src"}).first, 0u) << "dropped into its own subfolder";
  // One bad source refuses the whole drop: dst alone would be fine, but src contains the target.
  EXPECT_EQ(drop(dir / "src/inner", {dir / "dst", dir / "src"}).first, 0u) << "one of several sources";
  EXPECT_EQ(drop(dir / "doc.txt", {dir / "src/a.txt"}).first, 0u) << "a plain file takes nothing";

  const auto exec = drop(dir / "tool.sh", {dir / "src/a.txt"});
  // An executable takes PRIVATE, which a folder does not, and leaves out ASK, which a folder
  // accepts.
  EXPECT_EQ(exec.first, guint(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_PRIVATE));
  EXPECT_EQ(exec.second, guint(GDK_ACTION_COPY));

  // A suggestion outside the mask becomes the first allowed of ASK, COPY, LINK, MOVE.
  context->actions = GdkDragAction(GDK_ACTION_LINK | GDK_ACTION_MOVE);
  // PRIVATE is not in the offered LINK and MOVE, and neither are ASK and COPY, so the search stops
  // at LINK.
  context->suggested_action = GDK_ACTION_PRIVATE;
  EXPECT_EQ(drop(dir / "dst", {dir / "src/a.txt"}),
            std::make_pair(guint(GDK_ACTION_LINK | GDK_ACTION_MOVE), guint(GDK_ACTION_LINK)));
}

TEST_F(DropTest, TrashTakesOnlyMovesAndQuestions) {
  MorvekVfsPath *trash = morvek_vfs_path_get_for_trash();
  MorvekFile *t = morvek_file_get_for_path(trash, nullptr);
  ASSERT_NE(t, nullptr);
  // Where the trash lives and whether it can be written depends on the machine, so the test is
  // skipped when the precondition does not hold.
  if (!morvek_file_is_directory(t) || (morvek_file_get_vfs_flags(t) & MORVEK_VFS_FILE_FLAGS_WRITABLE) == 0)
    GTEST_SKIP() << "the trash root is not a writable folder here";
  MorvekVfsPath *source = path(dir / "src/a.txt");
  // A one-element list on the stack; it must not be given to a list-freeing function.
  GList one = {source, nullptr, nullptr};
  GdkDragAction suggested = GdkDragAction(0);
  EXPECT_EQ(guint(morvek_file_accepts_drop(t, &one, context, &suggested)), guint(GDK_ACTION_MOVE | GDK_ACTION_ASK));
  morvek_vfs_path_unref(source);
  g_object_unref(t);
  morvek_vfs_path_unref(trash);
}

// Holds bare pointers for comparing identity and takes no references, so the test must keep its
// files alive while it checks them. One entry in lists stands for one emission.
struct MonitorRecord {
  std::vector<MorvekFile *> single;
  std::vector<std::vector<MorvekFile *>> lists;
  std::vector<MorvekFile *> destroyed;
};

TEST_F(FileTest, FrozenMonitorReportsOneListAtTheOutermostThaw) {
  write_file(dir / "one", "");
  write_file(dir / "two", "");
  MorvekFileMonitor *monitor = morvek_file_monitor_get_default();
  MonitorRecord rec;
  g_signal_connect(monitor, "file-changed",
                   G_CALLBACK(+[](MorvekFileMonitor *, MorvekFile *f, MonitorRecord *r) { r->single.push_back(f); }),
                   &rec);
  g_signal_connect(monitor, "files-changed", G_CALLBACK(+[](MorvekFileMonitor *, GSList *l, MonitorRecord *r) {
                     std::vector<MorvekFile *> v;
                     for (; l; l = l->next) v.push_back(MORVEK_FILE(l->data));
                     r->lists.push_back(v);
                   }),
                   &rec);
  g_signal_connect(monitor, "file-destroyed",
                   G_CALLBACK(+[](MorvekFileMonitor *, MorvekFile *f, MonitorRecord *r) { r->destroyed.push_back(f); }),
                   &rec);
  MorvekFile *one = file(dir / "one");
  MorvekFile *two = file(dir / "two");

  morvek_file_monitor_set_frozen(TRUE);
  // Freezing nests: two freezes need two thaws before the collected changes go out.
  morvek_file_monitor_set_frozen(TRUE);
  morvekx_file_info_changed(MORVEKX_FILE_INFO(one));
  morvekx_file_info_changed(MORVEKX_FILE_INFO(two));
  morvek_file_destroy(one);
  EXPECT_EQ(rec.destroyed, std::vector<MorvekFile *>{one}) << "destruction is announced at once";
  morvek_file_monitor_set_frozen(FALSE);
  EXPECT_TRUE(rec.lists.empty()) << "an inner thaw emitted";
  morvek_file_monitor_set_frozen(FALSE);
  // The extra thaw must not push the count below zero, or a later freeze would merely bring it
  // back to zero and hold nothing back.
  morvek_file_monitor_set_frozen(FALSE);  // unbalanced: nothing
  EXPECT_TRUE(rec.single.empty());
  ASSERT_EQ(rec.lists.size(), 1u);
  // A file appears once, with the latest queued in front: one was queued first, then two went
  // ahead of it. The destroyed file is still reported.
  EXPECT_EQ(rec.lists[0], (std::vector<MorvekFile *>{two, one}));

  // With nothing frozen, a change is emitted at once through both signals, as a single file and as
  // a list of one.
  morvekx_file_info_changed(MORVEKX_FILE_INFO(two));
  EXPECT_EQ(rec.single, std::vector<MorvekFile *>{two});
  ASSERT_EQ(rec.lists.size(), 2u);
  EXPECT_EQ(rec.lists[1], std::vector<MorvekFile *>{two});

  // Removes the three handlers together by their shared user data. The monitor may outlive this
  // test, and rec is a local that its callbacks would otherwise still point to.
  g_signal_handlers_disconnect_matched(monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &rec);
  g_object_unref(one);
  g_object_unref(two);
  g_object_unref(monitor);
}

}  // namespace
