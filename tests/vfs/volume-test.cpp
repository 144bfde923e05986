/*
 * Exercises volumes and the volume manager through two small GObject subclasses. TestVolume
 * answers from fields the test sets, and its mount, unmount and eject go through run_op, which
 * logs the call and succeeds or fails as told. The signals of a watched volume go into the same
 * log, so one comparison checks both the calls and their order. TestManager is used where a
 * manager must hold volumes, because the default one lists none. Tests get volumes from the
 * fixture's make and release their own references, while a manager keeps one for each volume it
 * lists.
 */
#include "vfs/volume.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/info.h"
#include "vfs/volume-manager.h"

using namespace morvek::test;

// A volume whose answers and operation results the test sets, and which records what it is asked.
struct TestVolume {
  // Has to be the first member, so that a volume pointer and a TestVolume pointer to the same
  // object share one address; the cast in of relies on it.
  MorvekVfsVolume parent;
  // GObject hands out zeroed memory, so until something sets them, kind and status are 0 and the
  // pointers are null.
  MorvekVfsVolumeKind kind;
  guint status;
  MorvekVfsPath *mount_point;
  const gchar *own_icon;
  // What the class operations return. It starts as TRUE, so an operation succeeds unless the test
  // says otherwise.
  gboolean result;
  // The cursor of the window while the class operation ran, and the calls made.
  GdkCursor *cursor_during;
  // Held by pointer because GObject allocates the struct without running C++ constructors.
  // test_volume_init creates the vector and test_volume_finalize deletes it.
  std::vector<std::string> *log;
};
struct TestVolumeClass {
  MorvekVfsVolumeClass parent;
};

G_DEFINE_TYPE(TestVolume, test_volume, MORVEK_VFS_TYPE_VOLUME)

namespace {

// Unchecked, unlike the GObject cast macros, so the volume must have been made as a TestVolume.
TestVolume *of(MorvekVfsVolume *v) { return reinterpret_cast<TestVolume *>(v); }

// Shared body of the three class operations. The cursor is read only from a realized window, since
// no other has a GdkWindow to ask; many tests pass no window at all. A failure returns FALSE and
// sets an error together, and g_set_error_literal ignores a null error location.
gboolean run_op(MorvekVfsVolume *v, GtkWidget *window, GError **error, const char *what) {
  TestVolume *t = of(v);
  t->log->push_back(what);
  if (window != nullptr && gtk_widget_get_realized(window))
    t->cursor_during = gdk_window_get_cursor(gtk_widget_get_window(window));
  if (!t->result) g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "busy");
  return t->result;
}

}  // namespace

// The mount point is null unless make was given one. The parent's finalize is called last, once
// the fields of this class have been dealt with.
static void test_volume_finalize(GObject *object) {
  TestVolume *t = of(MORVEK_VFS_VOLUME(object));
  if (t->mount_point) morvek_vfs_path_unref(t->mount_point);
  delete t->log;
  G_OBJECT_CLASS(test_volume_parent_class)->finalize(object);
}

static void test_volume_class_init(TestVolumeClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = test_volume_finalize;
  MorvekVfsVolumeClass *vc = &klass->parent;
  vc->get_kind = [](MorvekVfsVolume *v) { return of(v)->kind; };
  vc->get_name = [](MorvekVfsVolume *) -> const gchar * { return "Test"; };
  vc->get_status = [](MorvekVfsVolume *v) { return MorvekVfsVolumeStatus(of(v)->status); };
  // Lends the path out: the volume keeps the reference and releases it when it is finalized.
  vc->get_mount_point = [](MorvekVfsVolume *v) { return of(v)->mount_point; };
  vc->is_ejectable = [](MorvekVfsVolume *) -> gboolean { return TRUE; };
  // Null until a test sets own_icon, and a null answer makes the base class choose a name by the
  // volume's kind.
  vc->lookup_icon_name = [](MorvekVfsVolume *v, GtkIconTheme *) { return of(v)->own_icon; };
  vc->mount = [](MorvekVfsVolume *v, GtkWidget *w, GError **e) { return run_op(v, w, e, "mount"); };
  vc->unmount = [](MorvekVfsVolume *v, GtkWidget *w, GError **e) { return run_op(v, w, e, "unmount"); };
  vc->eject = [](MorvekVfsVolume *v, GtkWidget *w, GError **e) { return run_op(v, w, e, "eject"); };
}

static void test_volume_init(TestVolume *t) {
  t->log = new std::vector<std::string>();
  t->result = TRUE;
}

// A manager a back end would subclass; it adds nothing.
struct TestManager {
  MorvekVfsVolumeManager parent;
};
struct TestManagerClass {
  MorvekVfsVolumeManagerClass parent;
};
G_DEFINE_TYPE(TestManager, test_manager, MORVEK_VFS_TYPE_VOLUME_MANAGER)
static void test_manager_class_init(TestManagerClass *) {}
static void test_manager_init(TestManager *) {}

namespace {

class Volumes : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The tests need paths, so just that part is set
  // up and the whole library is not started.
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }

  // Returns a new volume whose single reference is the caller's to release. The path made from
  // mount_point belongs to the volume. With the default arguments there are no status flags and no
  // mount point.
  static MorvekVfsVolume *make(MorvekVfsVolumeKind kind, guint status = 0, const char *mount_point = nullptr) {
    auto *v = static_cast<TestVolume *>(g_object_new(test_volume_get_type(), nullptr));
    v->kind = kind;
    v->status = status;
    if (mount_point) v->mount_point = morvek_vfs_path_new(mount_point, nullptr);
    return MORVEK_VFS_VOLUME(v);
  }

  // Records every signal of the volume into its log, after the class operations' entries.
  static void watch(MorvekVfsVolume *v) {
    // The name doubles as the handler's data and needs no copy, because string literals last as
    // long as the program. "changed" is watched too, so that an unexpected emission would show up
    // in the log.
    for (const char *name : {"mounted", "pre-unmount", "unmounted", "changed"})
      g_signal_connect_data(v, name, G_CALLBACK(+[](MorvekVfsVolume *volume, gpointer data) {
                              of(volume)->log->push_back(std::string("signal:") + static_cast<const char *>(data));
                            }),
                            const_cast<char *>(name), nullptr, G_CONNECT_DEFAULT);
  }

  static MorvekVfsInfo *info_for(const char *path_text) {
    MorvekVfsPath *path = morvek_vfs_path_new(path_text, nullptr);
    MorvekVfsInfo *info = _morvek_vfs_info_new_internal(path);
    morvek_vfs_path_unref(path);
    return info;
  }
};

using Log = std::vector<std::string>;

// The library's critical messages while call runs.
Log criticals(const std::function<void()> &call) {
  Log messages;
  const guint id = g_log_set_handler(
      "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_CRITICAL),
      [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
        static_cast<Log *>(data)->push_back(message);
      },
      &messages);
  // The handler is in place for this call alone, so messages from a test's preparation and
  // clean-up are not counted.
  call();
  g_log_remove_handler("morvek-vfs", id);
  return messages;
}

// A handler is not told the name of the signal it serves, so each connection gets a context of its
// own, which the closure's destroy function deletes.
struct RelayContext {
  Log *log;
  std::string signal;
};

// Logs the signal with what it carries: the length of a volume list, or that a volume came.
void record_manager_signal(MorvekVfsVolumeManager *, gpointer arg, gpointer data) {
  auto *ctx = static_cast<RelayContext *>(data);
  std::string what = ctx->signal;
  // rfind with position 0 tests for a prefix. "volumes-added" carries a list and one volume in it
  // gives "volumes-added:1", while "volume-mounted" carries a volume and gives
  // "volume-mounted:volume". The choice has to come before the cast, because arg itself does not
  // tell what it points to.
  if (ctx->signal.rfind("volumes-", 0) == 0)
    what += ":" + std::to_string(g_list_length(static_cast<GList *>(arg)));
  else
    what += MORVEK_VFS_IS_VOLUME(arg) ? ":volume" : ":?";
  ctx->log->push_back(what);
}

}  // namespace

TEST_F(Volumes, DefaultManagerListsNone) {
  MorvekVfsVolumeManager *manager = morvek_vfs_volume_manager_get_default();
  EXPECT_TRUE(MORVEK_VFS_IS_VOLUME_MANAGER_NONE(manager));
  EXPECT_EQ(morvek_vfs_volume_manager_get_volumes(manager), nullptr);
  for (const char *p : {"/", "/tmp", "/media/cdrom/x", "trash:///"}) {
    MorvekVfsInfo *info = info_for(p);
    EXPECT_EQ(morvek_vfs_volume_manager_get_volume_by_info(manager, info), nullptr) << p;
    morvek_vfs_info_unref(info);
  }
  // Both calls return a reference to the same shared manager, so two are released below.
  MorvekVfsVolumeManager *again = morvek_vfs_volume_manager_get_default();
  EXPECT_EQ(again, manager);
  g_object_unref(again);
  g_object_unref(manager);
}

TEST_F(Volumes, KindsAndStatusFlags) {
  // Walks the kinds by number, so it relies on UNKNOWN being the first and REMOVABLE_DISK the
  // last. A kind added after that one would go untested.
  for (int k = MORVEK_VFS_VOLUME_KIND_UNKNOWN; k <= MORVEK_VFS_VOLUME_KIND_REMOVABLE_DISK; ++k) {
    MorvekVfsVolume *v = make(MorvekVfsVolumeKind(k));
    // The disc kinds form one run from CDROM to DVDPLUSRW, with the audio CD outside it. Moving an
    // enumerator into or out of that run changes what is expected here.
    const bool disc = (k >= MORVEK_VFS_VOLUME_KIND_CDROM && k <= MORVEK_VFS_VOLUME_KIND_DVDPLUSRW) ||
                      k == MORVEK_VFS_VOLUME_KIND_AUDIO_CD;
    EXPECT_EQ(bool(morvek_vfs_volume_is_disc(v)), disc) << k;
    EXPECT_EQ(bool(morvek_vfs_volume_is_removable(v)),
              k != MORVEK_VFS_VOLUME_KIND_UNKNOWN && k != MORVEK_VFS_VOLUME_KIND_HARDDISK)
        << k;
    g_object_unref(v);
  }
  MorvekVfsVolume *v =
      make(MORVEK_VFS_VOLUME_KIND_USBSTICK, MORVEK_VFS_VOLUME_STATUS_PRESENT | MORVEK_VFS_VOLUME_STATUS_MOUNTABLE);
  EXPECT_FALSE(morvek_vfs_volume_is_mounted(v));
  EXPECT_TRUE(morvek_vfs_volume_is_present(v));
  EXPECT_TRUE(morvek_vfs_volume_is_mountable(v));
  g_object_unref(v);
}

TEST_F(Volumes, IconNameByKindAndTheme) {
  struct Case {
    MorvekVfsVolumeKind kind;
    std::vector<const char *> theme;
    const char *expected;
  };
  // The DVDPLUSR rows form a chain from special to general: gnome-dev-disc-dvdr-plus,
  // gnome-dev-disc-dvdr, gnome-dev-dvd, gnome-dev-cdrom. The first name the theme has is chosen.
  // At the end comes gnome-fs-blockdev, which is returned even when the theme lacks it, as the row
  // with no icons shows.
  const Case cases[] = {
      {MORVEK_VFS_VOLUME_KIND_DVDPLUSR, {"gnome-dev-cdrom"}, "gnome-dev-cdrom"},
      {MORVEK_VFS_VOLUME_KIND_DVDPLUSR, {}, "gnome-fs-blockdev"},
      {MORVEK_VFS_VOLUME_KIND_DVDPLUSR, {"gnome-dev-dvd", "gnome-dev-cdrom"}, "gnome-dev-dvd"},
      {MORVEK_VFS_VOLUME_KIND_DVDPLUSR, {"gnome-dev-disc-dvdr", "gnome-dev-dvd"}, "gnome-dev-disc-dvdr"},
      {MORVEK_VFS_VOLUME_KIND_DVDPLUSR,
       {"gnome-dev-disc-dvdr-plus", "gnome-dev-disc-dvdr"},
       "gnome-dev-disc-dvdr-plus"},
      {MORVEK_VFS_VOLUME_KIND_DVDPLUSRW, {"gnome-dev-disc-dvdrw"}, "gnome-dev-disc-dvdrw"},
      {MORVEK_VFS_VOLUME_KIND_DVDRAM, {"gnome-dev-disc-dvdrom"}, "gnome-dev-disc-dvdrom"},
      {MORVEK_VFS_VOLUME_KIND_CDRW, {"gnome-dev-cdrom"}, "gnome-dev-cdrom"},
      {MORVEK_VFS_VOLUME_KIND_AUDIO_CD, {"gnome-dev-cdrom-audio"}, "gnome-dev-cdrom-audio"},
      {MORVEK_VFS_VOLUME_KIND_USBSTICK, {"gnome-dev-harddisk-usb"}, "gnome-dev-harddisk-usb"},
      {MORVEK_VFS_VOLUME_KIND_USBSTICK, {"gnome-dev-removable-usb"}, "gnome-dev-removable-usb"},
      {MORVEK_VFS_VOLUME_KIND_MEMORY_CARD, {"gnome-dev-removable"}, "gnome-dev-removable"},
      {MORVEK_VFS_VOLUME_KIND_FLOPPY, {"gnome-dev-harddisk"}, "gnome-fs-blockdev"},
      {MORVEK_VFS_VOLUME_KIND_UNKNOWN, {"gnome-dev-harddisk", "gnome-fs-blockdev"}, "gnome-fs-blockdev"},
  };
  TempDir dir;
  int n = 0;
  for (const Case &c : cases) {
    // Each case gets a theme of its own holding exactly its icons.
    const std::string root = dir / ("themes" + std::to_string(n++));
    const std::string icons = root + "/only/48x48/devices";
    g_mkdir_with_parents(icons.c_str(), 0755);
    // GTK finds a theme's icons through the directories listed in its index file, so the path in
    // it must match the folder created above.
    write_file(root + "/only/index.theme",
               "[Icon Theme]\nName=Only\nDirectories=48x48/devices\n\n[48x48/devices]\nSize=48\nType=Fixed\n");
    // Empty files are enough, because the test asks for names and loads no image.
    for (const char *icon : c.theme) write_file(icons + "/" + icon + ".png", "");
    GtkIconTheme *theme = gtk_icon_theme_new();
    const gchar *path[] = {root.c_str()};
    // Replaces the search path, so that themes installed on the machine are not searched, and then
    // selects the theme by its folder name instead of the desktop's setting.
    gtk_icon_theme_set_search_path(theme, path, 1);
    gtk_icon_theme_set_custom_theme(theme, "only");

    MorvekVfsVolume *v = make(c.kind);
    EXPECT_STREQ(morvek_vfs_volume_lookup_icon_name(v, theme), c.expected) << "kind " << c.kind << " case " << n;
    // A back end's own answer wins over the table.
    of(v)->own_icon = "backend-icon";
    EXPECT_STREQ(morvek_vfs_volume_lookup_icon_name(v, theme), "backend-icon");
    g_object_unref(v);
    g_object_unref(theme);
  }
}

TEST_F(Volumes, OperationsEmitTheirSignalsOnlyOnSuccess) {
  struct Case {
    const char *op;
    gboolean result;
    Log expected;
  };
  // "pre-unmount" goes out before the operation, when the outcome is still open, so it appears in
  // the failing cases too. "mounted" and "unmounted" follow a success. Eject has no signal of its
  // own here and is announced as an unmount.
  const Case cases[] = {
      {"mount", TRUE, {"mount", "signal:mounted"}},
      {"mount", FALSE, {"mount"}},
      {"unmount", TRUE, {"signal:pre-unmount", "unmount", "signal:unmounted"}},
      {"unmount", FALSE, {"signal:pre-unmount", "unmount"}},
      {"eject", TRUE, {"signal:pre-unmount", "eject", "signal:unmounted"}},
      {"eject", FALSE, {"signal:pre-unmount", "eject"}},
  };
  for (const Case &c : cases) {
    MorvekVfsVolume *v = make(MORVEK_VFS_VOLUME_KIND_CDROM);
    watch(v);
    of(v)->result = c.result;
    GError *error = nullptr;
    // A std::string, so that == compares the text; between two const char pointers it would
    // compare addresses.
    const std::string op = c.op;
    gboolean ok = op == "mount"     ? morvek_vfs_volume_mount(v, nullptr, &error)
                  : op == "unmount" ? morvek_vfs_volume_unmount(v, nullptr, &error)
                                    : morvek_vfs_volume_eject(v, nullptr, &error);
    EXPECT_EQ(ok, c.result) << c.op;
    EXPECT_EQ(error != nullptr, !c.result) << c.op;
    g_clear_error(&error);
    EXPECT_EQ(*of(v)->log, c.expected) << c.op << " " << c.result;
    g_object_unref(v);
  }
}

TEST_F(Volumes, WatchCursorWhileTheOperationRuns) {
  ASSERT_TRUE(have_display());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Realizing creates the GdkWindow that carries the cursor, without which run_op would record
  // none. The window does not have to be shown for this.
  gtk_widget_realize(window);
  for (gboolean result : {gboolean(TRUE), gboolean(FALSE)}) {
    MorvekVfsVolume *v = make(MORVEK_VFS_VOLUME_KIND_USBSTICK);
    of(v)->result = result;
    GError *error = nullptr;
    EXPECT_EQ(morvek_vfs_volume_unmount(v, GTK_WINDOW(window), &error), result);
    g_clear_error(&error);
    ASSERT_NE(of(v)->cursor_during, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(of(v)->cursor_during), GDK_WATCH);
    // Restored, failure or not.
    EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(window)), nullptr);
    g_object_unref(v);
  }
  gtk_widget_destroy(window);
}

TEST_F(Volumes, ManagerAnnouncesAndRelays) {
  auto *manager = MORVEK_VFS_VOLUME_MANAGER(g_object_new(test_manager_get_type(), nullptr));
  Log log;
  for (const char *signal :
       {"volumes-added", "volumes-removed", "volume-mounted", "volume-pre-unmount", "volume-unmounted"})
    g_signal_connect_closure(
        manager, signal,
        g_cclosure_new(G_CALLBACK(record_manager_signal), new RelayContext{&log, signal},
                       [](gpointer data, GClosure *) { delete static_cast<RelayContext *>(data); }),
        FALSE);

  MorvekVfsVolume *v = make(MORVEK_VFS_VOLUME_KIND_CDROM);
  morvek_vfs_volume_manager_add(manager, v);
  EXPECT_EQ(g_list_length(morvek_vfs_volume_manager_get_volumes(manager)), 1u);
  EXPECT_TRUE(morvek_vfs_volume_mount(v, nullptr, nullptr));
  EXPECT_TRUE(morvek_vfs_volume_unmount(v, nullptr, nullptr));
  morvek_vfs_volume_manager_remove(manager, v);
  // No longer relayed.
  EXPECT_TRUE(morvek_vfs_volume_mount(v, nullptr, nullptr));
  // The single unmount accounts for two entries, before and after the operation. The mount after
  // the removal adds none, because the manager has stopped listening to the volume by then.
  EXPECT_EQ(log, (Log{"volumes-added:1", "volume-mounted:volume", "volume-pre-unmount:volume",
                      "volume-unmounted:volume", "volumes-removed:1"}));
  EXPECT_EQ(morvek_vfs_volume_manager_get_volumes(manager), nullptr);
  g_object_unref(v);
  g_object_unref(manager);
}

TEST_F(Volumes, FileBelongsToTheDeepestMountedVolume) {
  // Listed in both orders, so that the answer does not depend on the list's order.
  for (bool reversed : {false, true}) {
    auto *manager = MORVEK_VFS_VOLUME_MANAGER(g_object_new(test_manager_get_type(), nullptr));
    MorvekVfsVolume *root = make(MORVEK_VFS_VOLUME_KIND_HARDDISK, MORVEK_VFS_VOLUME_STATUS_MOUNTED, "/");
    MorvekVfsVolume *media = make(MORVEK_VFS_VOLUME_KIND_USBSTICK, MORVEK_VFS_VOLUME_STATUS_MOUNTED, "/media/a");
    // Deeper still, but not mounted.
    MorvekVfsVolume *idle = make(MORVEK_VFS_VOLUME_KIND_CDROM, MORVEK_VFS_VOLUME_STATUS_PRESENT, "/media/a/b");
    std::vector<MorvekVfsVolume *> order{root, media, idle};
    if (reversed) order = {idle, media, root};
    for (auto *v : order) morvek_vfs_volume_manager_add(manager, v);

    struct Case {
      const char *file;
      MorvekVfsVolume *volume;
    };
    // "/media/a/b/c" lies below both mounted volumes, and media is the deeper one. "/media/a" is a
    // mount point itself and counts as part of its volume. "/media/ab" shares the text "/media/a"
    // but not the folder, so it falls to root; paths are compared by whole components.
    for (Case c : {Case{"/media/a/b/c", media}, Case{"/media/a", media}, Case{"/media/ab", root}, Case{"/", root},
                   Case{"/usr/bin", root}}) {
      MorvekVfsInfo *info = info_for(c.file);
      EXPECT_EQ(morvek_vfs_volume_manager_get_volume_by_info(manager, info), c.volume) << c.file;
      morvek_vfs_info_unref(info);
    }
    // The test gives up its references first, since a manager that is finalized while somebody
    // else still holds a volume logs a warning, as the next test shows.
    for (auto *v : order) g_object_unref(v);
    // The manager holds the last references; finalising it releases them without a warning.
    g_object_unref(manager);
  }
}

TEST_F(Volumes, FinalisingTheManagerWarnsAboutVolumesStillHeld) {
  auto *manager = MORVEK_VFS_VOLUME_MANAGER(g_object_new(test_manager_get_type(), nullptr));
  MorvekVfsVolume *held = make(MORVEK_VFS_VOLUME_KIND_CDROM);
  morvek_vfs_volume_manager_add(manager, held);
  Log warnings;
  const guint id = g_log_set_handler(
      "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_WARNING),
      [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
        static_cast<Log *>(data)->push_back(message);
      },
      &warnings);
  // At this point the volume has two references, the manager's and the test's, and the second one
  // is what the warning is about.
  g_object_unref(manager);
  g_log_remove_handler("morvek-vfs", id);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 makes this a prefix test, so the rest of the message is left open.
  EXPECT_EQ(warnings[0].rfind("Attempt detected to finalize the MorvekVfsVolumeManager, while there are still", 0), 0u);
  // The volume lost only the manager's reference.
  EXPECT_EQ(G_OBJECT(held)->ref_count, 1u);
  g_object_unref(held);
}

TEST_F(Volumes, RefusedArgumentsNameTheFailedCheck) {
  auto *manager = MORVEK_VFS_VOLUME_MANAGER(g_object_new(test_manager_get_type(), nullptr));
  MorvekVfsVolume *v = make(MORVEK_VFS_VOLUME_KIND_CDROM);
  GError *preset = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "earlier");
  struct Case {
    std::function<void()> call;
    const char *expression;
  };
  // The volume is not in the manager yet, which is why remove and volume_mounted are refused. The
  // manager is passed as a window through a plain cast, because the checked GTK_WINDOW macro would
  // log a complaint of its own.
  const Case cases[] = {
      {[] { morvek_vfs_volume_get_kind(nullptr); }, "MORVEK_VFS_IS_VOLUME (volume)"},
      {[&] { morvek_vfs_volume_lookup_icon_name(v, nullptr); }, "GTK_IS_ICON_THEME (icon_theme)"},
      {[&] { morvek_vfs_volume_mount(v, reinterpret_cast<GtkWindow *>(manager), nullptr); },
       "window == NULL || GTK_IS_WINDOW (window)"},
      {[&] { morvek_vfs_volume_eject(v, nullptr, &preset); }, "error == NULL || *error == NULL"},
      {[&] { morvek_vfs_volume_manager_get_volume_by_info(manager, nullptr); }, "info != NULL"},
      {[&] { morvek_vfs_volume_manager_remove(manager, v); }, "g_list_find (manager->volumes, volume) != NULL"},
      {[&] { morvek_vfs_volume_manager_volume_mounted(manager, v); }, "g_list_find (manager->volumes, volume) != NULL"},
      {[] { morvek_vfs_volume_manager_get_volumes(nullptr); }, "MORVEK_VFS_IS_VOLUME_MANAGER (manager)"},
  };
  for (const Case &c : cases) {
    const std::vector<std::string> messages = criticals(c.call);
    ASSERT_EQ(messages.size(), 1u) << c.expression;
    // GLib puts the failed expression in single quotes. Searching with the quotes pins both ends,
    // so a longer condition that merely contains this text does not match.
    EXPECT_NE(messages[0].find(std::string("'") + c.expression + "'"), std::string::npos) << messages[0];
  }
  morvek_vfs_volume_manager_add(manager, v);
  // The add before this one succeeded, so the volume is now listed and the same call breaks the
  // opposite check: a volume can be in the list just once.
  const std::vector<std::string> messages = criticals([&] { morvek_vfs_volume_manager_add(manager, v); });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("'g_list_find (manager->volumes, volume) == NULL'"), std::string::npos) << messages[0];
  g_error_free(preset);
  // Goes before the manager, which then holds the last reference and has nothing to warn about
  // when it is finalized.
  g_object_unref(v);
  g_object_unref(manager);
}
