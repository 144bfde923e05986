#include "browser/preferences.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/enum-types.h"
#include "browser/startup.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/path.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

std::string config_dir() { return home() + "/.config/Morvek"; }
std::string settings_file() { return config_dir() + "/morvekrc"; }

// Runs the main loop until done() holds or ms milliseconds have passed; returns done().
// What happens to the settings file, seen through the kernel: every open of it and every time a
// new file is renamed over it.
class FileEvents {
 public:
  FileEvents() {
    g_mkdir_with_parents(config_dir().c_str(), 0700);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, config_dir().c_str(), IN_OPEN | IN_MOVED_TO);
  }
  ~FileEvents() { close(fd_); }
  // "o" per open, "r" per rename onto the file, in order.
  std::string take() {
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0)
      for (ssize_t at = 0; at < n;) {
        auto *ev = reinterpret_cast<inotify_event *>(buffer + at);
        if (ev->len && std::string(ev->name) == "morvekrc") seen_ += ev->mask & IN_OPEN ? "o" : "r";
        at += sizeof(inotify_event) + ev->len;
      }
    return seen_;
  }

 private:
  int fd_;
  std::string seen_;
};

class Preferences : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    _morvek_vfs_path_init();
    morvek_startup_register_transforms();
  }
  void TearDown() override {
    if (preferences) g_object_unref(preferences);
  }

  static gint get_int(GObject *object, const char *name) {
    gint value = 0;
    g_object_get(object, name, &value, nullptr);
    return value;
  }
  static std::string get_string(GObject *object, const char *name) {
    gchar *value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string out = value ? value : "(null)";
    g_free(value);
    return out;
  }
  GObject *object() { return G_OBJECT(preferences); }

  MorvekPreferences *preferences = nullptr;
};

TEST_F(Preferences, ChangesInOneTurnAreWrittenOnceWithEveryKeyAndNotReadBack) {
  FileEvents events;
  // A file without keys: every property has its default.
  write_file(settings_file(), "[Configuration]\n");
  preferences = morvek_preferences_get_default();
  const std::string loaded = events.take();
  EXPECT_EQ(get_int(object(), "last-window-width"), 640);
  EXPECT_EQ(get_int(object(), "last-icon-view-zoom-level"), MORVEK_ZOOM_LEVEL_NORMAL);
  EXPECT_EQ(get_string(object(), "last-view"), "MorvekIconView");
  EXPECT_EQ(get_int(object(), "misc-show-thumbnails"), TRUE);

  int notifications = 0;
  g_signal_connect_swapped(preferences, "notify", G_CALLBACK(+[](int *n) { ++*n; }), &notifications);
  g_object_set(preferences, "last-window-width", 800, "misc-single-click", TRUE, "last-view", "MorvekDetailsView",
               "last-sort-column", MORVEK_COLUMN_SIZE, nullptr);
  // The same value again is no change.
  g_object_set(preferences, "last-window-width", 800, nullptr);
  EXPECT_EQ(notifications, 4);
  EXPECT_EQ(events.take(), loaded);

  // The writer reads the old file once, then renames the new one over it.
  ASSERT_TRUE(wait_until([&] { return events.take() == loaded + "or"; }, 2000)) << events.take();
  // Long enough for the kernel's report of our own rename to have come and gone.
  run_main_loop_for(600);
  // One write, and no read of it afterwards.
  EXPECT_EQ(events.take(), loaded + "or");
  EXPECT_EQ(notifications, 4);
  // The same holds for the file our own write left behind.
  g_object_set(preferences, "last-window-width", 801, nullptr);
  ASSERT_TRUE(wait_until([&] { return events.take() == loaded + "oror"; }, 2000)) << events.take();
  run_main_loop_for(600);
  EXPECT_EQ(events.take(), loaded + "oror");
  EXPECT_EQ(notifications, 5);

  const std::string text = read_file(settings_file());
  EXPECT_EQ(text.rfind("[Configuration]\n", 0), 0u) << text;
  for (const char *line : {"LastWindowWidth=801\n", "MiscSingleClick=TRUE\n", "LastView=MorvekDetailsView\n",
                           "LastSortColumn=MORVEK_COLUMN_SIZE\n", "LastWindowHeight=480\n",
                           "LastThumbnailsViewZoomLevel=MORVEK_ZOOM_LEVEL_WAV2\n", "LastDetailsViewColumnWidths=\n",
                           "LastSortOrder=GTK_SORT_ASCENDING\n", "MiscSingleClickTimeout=500\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  guint n_specs = 0;
  g_free(g_object_class_list_properties(G_OBJECT_GET_CLASS(preferences), &n_specs));
  GKeyFile *file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
  gsize n_keys = 0;
  gchar **keys = g_key_file_get_keys(file, "Configuration", &n_keys, nullptr);
  EXPECT_EQ(n_keys, gsize(n_specs));
  g_strfreev(keys);
  g_key_file_free(file);
}

TEST_F(Preferences, OutsideEditsReachARunningProcessAndSurviveItsNextStore) {
  g_mkdir_with_parents(config_dir().c_str(), 0700);
  write_file(settings_file(), "[Configuration]\nLastWindowWidth=700\nLastShowHidden=TRUE\n");
  preferences = morvek_preferences_get_default();
  EXPECT_EQ(get_int(object(), "last-window-width"), 700);
  EXPECT_EQ(get_int(object(), "last-show-hidden"), TRUE);

  // sed -i writes a new file and renames it over the old one, as a second process of ours does.
  auto sed = [](const std::string &script) {
    CommandResult r = run_command({"sed", "-i", script, settings_file()});
    ASSERT_EQ(r.status, 0) << r.err;
  };
  sed("s/^LastWindowWidth=.*/LastWindowWidth=900\\nMiscCaseSensitive=false\\nLastSortColumn=MORVEK_COLUMN_BOGUS/");
  ASSERT_TRUE(wait_until([&] { return get_int(object(), "last-window-width") == 900; }, 3000));
  // Anything but "FALSE" is true; an unknown name is the last value of the table.
  EXPECT_EQ(get_int(object(), "misc-case-sensitive"), TRUE);
  EXPECT_EQ(get_int(object(), "last-sort-column"), MORVEK_COLUMN_FILE_NAME);

  // The watch follows the replaced file.
  sed("s/^LastWindowWidth=.*/LastWindowWidth=901/");
  ASSERT_TRUE(wait_until([&] { return get_int(object(), "last-window-width") == 901; }, 3000));

  // An own change afterwards writes over nothing that came from outside.
  g_object_set(preferences, "last-window-height", 333, nullptr);
  ASSERT_TRUE(
      wait_until([&] { return read_file(settings_file()).find("LastWindowHeight=333") != std::string::npos; }, 2000));
  const std::string text = read_file(settings_file());
  EXPECT_NE(text.find("LastWindowWidth=901\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LastShowHidden=TRUE\n"), std::string::npos) << text;

  // And editing in place is seen as well.
  run_main_loop_for(300);
  write_file(settings_file(), "[Configuration]\nLastWindowWidth=902\n");
  ASSERT_TRUE(wait_until([&] { return get_int(object(), "last-window-width") == 902; }, 3000));
}

// Another process (a second window process, or the settings dialog run on its own) changes one
// setting and this one changes another before it has heard of that: neither change may be lost,
// in the file or in either process.
TEST_F(Preferences, ChangesOfTwoProcessesAtOnceAreBothKept) {
  g_mkdir_with_parents(config_dir().c_str(), 0700);
  write_file(settings_file(), "[Configuration]\nLastWindowWidth=700\nMiscSingleClick=FALSE\n");
  preferences = morvek_preferences_get_default();
  ASSERT_EQ(get_int(object(), "last-window-width"), 700);
  CommandResult r = run_command({"sed", "-i", "s/^MiscSingleClick=.*/MiscSingleClick=TRUE/", settings_file()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Before the news of that change arrives.
  g_object_set(preferences, "last-window-width", 800, nullptr);
  ASSERT_TRUE(
      wait_until([&] { return read_file(settings_file()).find("LastWindowWidth=800") != std::string::npos; }, 2000));
  run_main_loop_for(600);
  const std::string text = read_file(settings_file());
  EXPECT_NE(text.find("MiscSingleClick=TRUE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LastWindowWidth=800\n"), std::string::npos) << text;
  EXPECT_EQ(get_int(object(), "misc-single-click"), TRUE);
  EXPECT_EQ(get_int(object(), "last-window-width"), 800);

  // A listener that answers a setting taken over from the file by changing another one gets that
  // change written as well.
  gulong answer = g_signal_connect(preferences, "notify::misc-single-click", G_CALLBACK(+[](GObject *p, GParamSpec *) {
                                     g_object_set(p, "last-window-height", 444, nullptr);
                                   }),
                                   nullptr);
  r = run_command({"sed", "-i", "s/^MiscSingleClick=.*/MiscSingleClick=FALSE/", settings_file()});
  ASSERT_EQ(r.status, 0) << r.err;
  g_object_set(preferences, "last-window-width", 850, nullptr);
  EXPECT_TRUE(
      wait_until([&] { return read_file(settings_file()).find("LastWindowHeight=444\n") != std::string::npos; }, 2000))
      << read_file(settings_file());
  g_signal_handler_disconnect(preferences, answer);

  // The same when this process ends right after its change.
  r = run_command({"sed", "-i", "s/^MiscSingleClick=.*/MiscSingleClick=FALSE/", settings_file()});
  ASSERT_EQ(r.status, 0) << r.err;
  g_object_set(preferences, "last-window-width", 900, nullptr);
  g_object_unref(preferences);
  preferences = nullptr;
  const std::string last = read_file(settings_file());
  EXPECT_NE(last.find("MiscSingleClick=FALSE\n"), std::string::npos) << last;
  EXPECT_NE(last.find("LastWindowWidth=900\n"), std::string::npos) << last;
}

TEST_F(Preferences, APendingChangeIsWrittenWhenTheLastReferenceGoes) {
  preferences = morvek_preferences_get_default();
  morvek_preferences_set_int("misc-folders-first", FALSE);
  EXPECT_EQ(morvek_preferences_get_boolean("misc-folders-first"), FALSE);
  g_object_unref(preferences);
  preferences = nullptr;
  EXPECT_NE(read_file(settings_file()).find("MiscFoldersFirst=FALSE\n"), std::string::npos);

  preferences = morvek_preferences_get_default();
  EXPECT_EQ(get_int(object(), "misc-folders-first"), FALSE);
}

}  // namespace
