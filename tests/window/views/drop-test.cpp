// Drops from another program: a small GTK drag source run as a child process (this binary started
// again on the helper below), moved by xdotool's real pointer events.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/window/drop-sources.h"
#include "tests/window/views/view-harness.h"
#include "window/views/icon-view.h"

// Last: the X headers define names that the test framework uses.
#include <gdk/gdkx.h>

using namespace morvek::test;
using namespace morvek::test::views;

namespace {

constexpr int kHelperX = 900, kHelperY = 100;

std::string env(const char *name) {
  const char *value = g_getenv(name);
  return value ? value : "";
}

// The drag source. It offers one target with the data and the one action it is told, and for a
// direct save (XDS) proposes a file name, then writes the file where the drop site says.
TEST(ViewDropHelper, DISABLED_Source) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  static std::string target = env("MORVEK_DRAG_TARGET"), data = env("MORVEK_DRAG_DATA"),
                     name = env("MORVEK_DRAG_NAME"), report = env("MORVEK_DRAG_REPORT");
  const std::string action_name = env("MORVEK_DRAG_ACTION");
  const GdkDragAction action = action_name == "move"   ? GDK_ACTION_MOVE
                               : action_name == "link" ? GDK_ACTION_LINK
                                                       : GDK_ACTION_COPY;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), kHelperX, kHelperY);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry entry = {const_cast<gchar *>(target.c_str()), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, action);
  static GdkAtom xds = gdk_atom_intern_static_string("XdndDirectSave0");
  static GdkAtom text_plain = gdk_atom_intern_static_string("text/plain");
  static auto property = [](GdkDragContext *context) {
    guchar *value = nullptr;
    gint length = 0;
    GdkAtom type;
    gint format;
    std::string out;
    if (gdk_property_get(gdk_drag_context_get_source_window(context), xds, text_plain, 0, 4096, FALSE, &type, &format,
                         &length, &value)) {
      out.assign(reinterpret_cast<char *>(value), length);
      g_free(value);
    }
    return out;
  };
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget *, GdkDragContext *context) {
                     g_file_set_contents(env("MORVEK_DRAG_BEGAN").c_str(), "", 0, nullptr);
                     if (!name.empty())
                       gdk_property_change(gdk_drag_context_get_source_window(context), xds, text_plain, 8,
                                           GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar *>(name.data()),
                                           gint(name.size()));
                   }),
                   nullptr);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget *, GdkDragContext *context, GtkSelectionData *selection, guint, guint) {
                     if (!name.empty()) {
                       // Save the file where the drop site points the property, as a direct-save source does.
                       gchar *file = g_filename_from_uri(property(context).c_str(), nullptr, nullptr);
                       const bool saved = file && g_file_set_contents(file, "saved\n", -1, nullptr);
                       g_free(file);
                       gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                              reinterpret_cast<const guchar *>(saved ? "S" : "F"), 1);
                       return;
                     }
                     gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                            reinterpret_cast<const guchar *>(data.data()), gint(data.size()));
                   }),
                   nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget *, GdkDragContext *context) {
                     if (!report.empty()) g_file_set_contents(report.c_str(), property(context).c_str(), -1, nullptr);
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(60000, [](gpointer) -> gboolean {
    gtk_main_quit();
    return FALSE;
  }, nullptr);
  // Tell the test the window is up.
  g_timeout_add(300, [](gpointer) -> gboolean {
    g_file_set_contents(env("MORVEK_DRAG_READY").c_str(), "", 0, nullptr);
    return FALSE;
  }, nullptr);
  gtk_main();
}

// A source that drops whatever the site answered to its motions, as a program that ignores the
// answer may. It offers one target at the root point it is told, over the window it is told. The
// tests of other drop sites of this binary run it too.
TEST(ViewDropHelper, DISABLED_ForcedSource) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  static std::string data = env("MORVEK_DRAG_DATA"), report = env("MORVEK_DRAG_REPORT");
  static GdkAtom xds = gdk_atom_intern_static_string("XdndDirectSave0");
  static GdkAtom text_plain = gdk_atom_intern_static_string("text/plain");
  const GdkAtom target = gdk_atom_intern(env("MORVEK_DRAG_TARGET").c_str(), FALSE);
  const std::string name = env("MORVEK_DRAG_NAME");
  GtkWidget *invisible = gtk_invisible_new();
  gtk_widget_realize(invisible);
  static GdkWindow *source = gtk_widget_get_window(invisible);
  if (!name.empty())
    gdk_property_change(source, xds, text_plain, 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar *>(name.data()), gint(name.size()));
  const guint32 time = gdk_x11_get_server_time(source);
  GList *targets = g_list_append(nullptr, GDK_ATOM_TO_POINTER(target));
  GdkDragContext *context = gdk_drag_begin(source, targets);
  g_list_free(targets);
  // The context names its selection only once it knows the protocol.
  const GdkAtom selection = gdk_atom_intern_static_string("XdndSelection");
  gtk_selection_owner_set(invisible, selection, time);
  gtk_selection_add_target(invisible, selection, target, 0);
  g_signal_connect(invisible, "selection-get",
                   G_CALLBACK(+[](GtkWidget *, GtkSelectionData *selection, guint, guint) {
                     if (gtk_selection_data_get_target(selection) == xds) {
                       // Tell the test where the site would have the file saved, and save nothing.
                       guchar *value = nullptr;
                       gint length = 0;
                       GdkAtom type;
                       gint format;
                       std::string seen;
                       if (gdk_property_get(source, xds, text_plain, 0, 4096, FALSE, &type, &format, &length,
                                            &value)) {
                         seen.assign(reinterpret_cast<char *>(value), length);
                         g_free(value);
                       }
                       g_file_set_contents(report.c_str(), seen.c_str(), -1, nullptr);
                       gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                              reinterpret_cast<const guchar *>("F"), 1);
                       return;
                     }
                     gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                            reinterpret_cast<const guchar *>(data.data()), gint(data.size()));
                   }),
                   nullptr);
  GdkWindow *dest = gdk_window_foreign_new(GdkNativeWindow(g_ascii_strtoull(env("MORVEK_DRAG_DEST").c_str(),
                                                                             nullptr, 10)));
  ASSERT_NE(dest, nullptr);
  const gint x = atoi(env("MORVEK_DRAG_X").c_str()), y = atoi(env("MORVEK_DRAG_Y").c_str());
  const auto run_for = [](guint ms) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < end) {
      while (gtk_events_pending()) gtk_main_iteration();
      g_usleep(5000);
    }
  };
  // Whether the site answered the drop at all goes to a file of its own.
  static std::string finished = env("MORVEK_DRAG_FINISHED");
  gdk_event_handler_set(
      [](GdkEvent *event, gpointer) {
        if (event->type == GDK_DROP_FINISHED && !finished.empty())
          g_file_set_contents(finished.c_str(), "finished", -1, nullptr);
        gtk_main_do_event(event);
      },
      nullptr, nullptr);
  for (int n = 0; n < 3; ++n) {
    gdk_drag_motion(context, dest, GDK_DRAG_PROTO_XDND, x + n, y + n, GDK_ACTION_COPY, GDK_ACTION_COPY, time + n);
    run_for(400);
  }
  gdk_drag_drop(context, time + 10);
  run_for(1500);
}

struct Drag {
  std::string target, data, name, action = "copy";
};

class ViewDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar *xdotool = g_find_program_in_path("xdotool");
    g_free(xdotool);
    if (!xdotool) GTEST_SKIP() << "xdotool is missing";
    make_folder(dst);
    make_folder(src, {"a.txt", "b.txt"});
  }

  // Runs the helper with the drag, drags from it into the view's empty space, and waits until the
  // helper is gone.
  void drop(ViewHarness &h, const Drag &drag) {
    const std::string ready = tmp / "ready", began = tmp / "began";
    bool helper_done = false;
    ASSERT_TRUE(spawn_drag_helper("DISABLED_Source",
                                  {{"MORVEK_DRAG_TARGET", drag.target},
                                   {"MORVEK_DRAG_DATA", drag.data},
                                   {"MORVEK_DRAG_NAME", drag.name},
                                   {"MORVEK_DRAG_ACTION", drag.action},
                                   {"MORVEK_DRAG_REPORT", report},
                                   {"MORVEK_DRAG_READY", ready},
                                   {"MORVEK_DRAG_BEGAN", began}},
                                  &helper_done));
    ASSERT_TRUE(spin_until([&] { return g_file_test(ready.c_str(), G_FILE_TEST_EXISTS); }, 10000));

    // The pointer moves in steps, each waiting for the side it drives to have answered: a loaded
    // machine delays either process far beyond any fixed pause.
    const auto move = [](std::vector<std::string> steps) {
      steps.insert(steps.begin(), "xdotool");
      std::vector<const gchar *> argv;
      for (const std::string &step : steps) argv.push_back(step.c_str());
      argv.push_back(nullptr);
      GPid mover = 0;
      ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar **>(argv.data()), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                &mover, nullptr));
      bool done = false;
      g_child_watch_add(mover, [](GPid, gint, gpointer done) { *static_cast<bool *>(done) = true; }, &done);
      EXPECT_TRUE(spin_until([&] { return done; }, 20000));
    };
    // Every motion over a widget of this process counts, whichever handler of the view takes it.
    int motions = 0;
    const guint motion_signal = g_signal_lookup("drag-motion", GTK_TYPE_WIDGET);
    const gulong motion_hook = g_signal_add_emission_hook(
        motion_signal, 0,
        [](GSignalInvocationHint *, guint, const GValue *, gpointer count) -> gboolean {
          ++*static_cast<int *>(count);
          return TRUE;
        },
        &motions, nullptr);

    gint ox, oy;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(h.view())), &ox, &oy);
    const std::string to_x = std::to_string(ox + 400), to_y = std::to_string(oy + 360);
    const std::string from_x = std::to_string(kHelperX + 100), from_y = std::to_string(kHelperY + 100);
    move({"mousemove", from_x, from_y, "sleep", "0.2", "mousedown", "1", "sleep", "0.1", "mousemove_relative", "--",
          "-20", "10", "sleep", "0.1", "mousemove", "600", "300"});
    EXPECT_TRUE(spin_until([&] { return g_file_test(began.c_str(), G_FILE_TEST_EXISTS); }, 20000));
    move({"mousemove", to_x, to_y});
    EXPECT_TRUE(spin_until([&] { return motions > 0; }, 20000));
    const int seen = motions;
    move({"sleep", "0.2", "mousemove_relative", "5", "5"});
    EXPECT_TRUE(spin_until([&] { return motions > seen; }, 20000));
    // The source hears the site's answer to the last motion before the button goes up.
    spin(400);
    move({"mouseup", "1"});
    g_signal_remove_emission_hook(motion_signal, motion_hook);
    EXPECT_TRUE(spin_until([&] { return helper_done; }, 30000));
    spin(200);
  }

  // Runs the forced source over the view's middle and waits until it is gone.
  void forced_drop(ViewHarness &h, const Drag &drag) {
    gint ox, oy;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(h.view())), &ox, &oy);
    bool helper_done = false;
    ASSERT_TRUE(spawn_drag_helper("DISABLED_ForcedSource",
                                  {{"MORVEK_DRAG_TARGET", drag.target},
                                   {"MORVEK_DRAG_DATA", drag.data},
                                   {"MORVEK_DRAG_NAME", drag.name},
                                   {"MORVEK_DRAG_REPORT", report},
                                   {"MORVEK_DRAG_DEST", std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(h.window())))},
                                   {"MORVEK_DRAG_X", std::to_string(ox + 300)},
                                   {"MORVEK_DRAG_Y", std::to_string(oy + 300)}},
                                  &helper_done));
    EXPECT_TRUE(spin_until([&] { return helper_done; }, 30000));
    spin(200);
  }

  TempDir tmp;
  const std::string src = tmp / "src", dst = tmp / "dst", report = tmp / "report";
};

bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

bool is_symlink(const std::string &path) {
  struct stat sb {};
  return lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
}

std::string uri_of(const std::string &path) {
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}

class UriListDrop : public ViewDrop, public ::testing::WithParamInterface<const char *> {};

// Files dropped from another program are copied, moved or linked as the drag asks.
TEST_P(UriListDrop, CarriesOutTheAction) {
  const std::string action = GetParam();
  DialogWatch dialogs;
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dst, 0);
  drop(h, {"text/uri-list", uri_of(src + "/a.txt") + "\r\n" + uri_of(src + "/b.txt") + "\r\n", "", action});
  ASSERT_TRUE(spin_until([&] { return exists(dst + "/a.txt") && exists(dst + "/b.txt"); }, 30000));
  EXPECT_EQ(exists(src + "/a.txt"), action != "move");
  EXPECT_EQ(is_symlink(dst + "/a.txt"), action == "link");
  EXPECT_TRUE(spin_until([&] { return h.rows() == 2; }));
  EXPECT_TRUE(dialogs.texts().empty()) << dialogs.texts()[0];
}

INSTANTIATE_TEST_SUITE_P(Views, UriListDrop, ::testing::Values("copy", "move", "link"));

struct XdsCase {
  const char *name;
  std::string proposed;
  bool accepted;
};

class XdsDrop : public ViewDrop, public ::testing::WithParamInterface<XdsCase> {};

// A direct save creates the file under the proposed name; names that are not one plain file name
// are refused with an error and the source's property is left alone.
TEST_P(XdsDrop, SavesUnderTheProposedNameOrRefuses) {
  const XdsCase &c = GetParam();
  DialogWatch dialogs;
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dst, 0);
  drop(h, {"XdndDirectSave0", "", c.proposed, "copy"});
  if (c.accepted) {
    EXPECT_TRUE(spin_until([&] { return exists(dst + "/" + c.proposed); }));
    EXPECT_EQ(read_file(dst + "/" + c.proposed), "saved\n");
    EXPECT_EQ(read_file(report), uri_of(dst + "/" + c.proposed));
    EXPECT_TRUE(spin_until([&] { return h.rows() == 1; }));
    EXPECT_TRUE(dialogs.texts().empty());
  } else {
    EXPECT_EQ(read_file(report), c.proposed);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"Invalid filename provided by XDS drag site."});
    gchar **left = nullptr;
    GDir *dir = g_dir_open(dst.c_str(), 0, nullptr);
    EXPECT_EQ(g_dir_read_name(dir), nullptr);
    g_dir_close(dir);
    (void)left;
  }
}

INSTANTIATE_TEST_SUITE_P(Views, XdsDrop,
                         ::testing::Values(XdsCase{"Plain", "saved.txt", true},
                                           XdsCase{"SpecialCharacters", "50% off #1 ?.txt", true},
                                           XdsCase{"Slash", "../escape.txt", false},
                                           XdsCase{"DotDot", "..", false},
                                           XdsCase{"Dot", ".", false},
                                           XdsCase{"ControlCharacter", "bad\nname", false},
                                           XdsCase{"NotUtf8", "bad\xff", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A web link dropped from a browser becomes a link launcher next to the ones already there.
TEST_F(ViewDrop, BrowserLinkWritesAValidLauncher) {
  write_file(dst + "/News.desktop", "taken\n");
  write_file(dst + "/News0.desktop", "taken\n");
  DialogWatch dialogs;
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dst, 2);
  const std::string url = "http://example.com/a%20b?q=1#top";
  drop(h, {"_NETSCAPE_URL", url + "\nNews", "", "copy"});
  const std::string launcher = dst + "/News1.desktop";
  ASSERT_TRUE(spin_until([&] { return exists(launcher); }));
  const std::string text = read_file(launcher);
  EXPECT_NE(text.find("Type=Link\n"), std::string::npos) << text;
  EXPECT_NE(text.find("URL=" + url + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=News\n"), std::string::npos) << text;
  const CommandResult validate = run_command({"desktop-file-validate", launcher});
  // Warnings (the deprecated Encoding key) are fine; errors are not.
  EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
  EXPECT_EQ((validate.out + validate.err).find("error"), std::string::npos) << validate.out << validate.err;
  EXPECT_TRUE(dialogs.texts().empty());
}

TEST_F(ViewDrop, BrowserLinkWithASlashInItsTitleIsRefused) {
  DialogWatch dialogs;
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dst, 0);
  drop(h, {"_NETSCAPE_URL", "http://example.com/\nup/down", "", "copy"});
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"Failed to create a link for the URL \"http://example.com/\"."});
  GDir *dir = g_dir_open(dst.c_str(), 0, nullptr);
  EXPECT_EQ(g_dir_read_name(dir), nullptr);
  g_dir_close(dir);
}

// The source saves over whatever holds the proposed name; an existing file is replaced only when
// the user says so (here the question is closed, and nothing is handed to the source).
TEST_F(ViewDrop, DirectSaveOverAnExistingFileAsksFirst) {
  write_file(dst + "/taken.txt", "mine\n");
  DialogWatch dialogs;
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dst, 1);
  drop(h, {"XdndDirectSave0", "", "taken.txt", "copy"});
  ASSERT_EQ(dialogs.texts().size(), 1u);
  EXPECT_NE(dialogs.texts()[0].find("already exists"), std::string::npos) << dialogs.texts()[0];
  EXPECT_EQ(read_file(report), "taken.txt");
  EXPECT_EQ(read_file(dst + "/taken.txt"), "mine\n");
}

// A drop the motion refused, made anyway, on the trash: its names are no local names, so nothing
// may be saved under them (the trash root's name would be the file system's root).
TEST_F(ViewDrop, ForcedSavesOnTheTrashAreRefused) {
  const std::string trash = home() + "/.local/share/Trash";
  make_folder(trash + "/info");
  make_folder(trash + "/files");
  DialogWatch dialogs;
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go("trash:///", 0);
  write_file(report, "untouched");
  forced_drop(h, {"XdndDirectSave0", "", "forced-save.txt", "copy"});
  EXPECT_EQ(read_file(report), "untouched");

  // A unique title, so that a launcher written at the root is this test's own.
  const std::string title = "morvek-forced-link-" + std::to_string(getpid());
  const std::string stray = "/" + title + ".desktop";
  forced_drop(h, {"_NETSCAPE_URL", "http://example.com/\n" + title, "", "copy"});
  const bool written = exists(stray);
  if (written) g_unlink(stray.c_str());
  EXPECT_FALSE(written);
  EXPECT_TRUE(dialogs.texts().empty());
}

}  // namespace
