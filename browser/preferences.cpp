/*
 * Keeps a GObject's property values in memory and carries them to and from an rc file through
 * low-priority idles. Setting a property marks it as an own change and schedules a store; an event
 * on the watched file schedules a load, unless a store is pending, since that merges the file's
 * values itself. The changed bits settle each conflict: a marked property keeps the value in
 * memory, an unmarked one takes the file's. The public functions work on one shared instance,
 * which writes a pending change when it is finalised.
 */
#include "browser/preferences.h"

#include <gtk/gtk.h>

#include <array>
#include <bitset>
#include <cstring>

#include "browser/enum-types.h"
#include "widgets/value-transforms.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/rc.h"
#include "util/ref-ptr.h"
#include "util/resource.h"
#include "vfs/monitor.h"

namespace {

constexpr const gchar *kResource = "Morvek/morvekrc";
constexpr const gchar *kGroup = "Configuration";

// The ids double as indexes into the values array and the changed bits, so N_PROPERTIES must stay
// last. Slot 0 stays empty, because GObject property ids start at 1. The file stores nicks and not
// these numbers, so reordering the entries does not affect saved settings.
enum {
  PROP_0,
  PROP_DEFAULT_VIEW,
  PROP_LAST_COMPACT_VIEW_ZOOM_LEVEL,
  PROP_LAST_DETAILS_VIEW_COLUMN_ORDER,
  PROP_LAST_DETAILS_VIEW_COLUMN_WIDTHS,
  PROP_LAST_DETAILS_VIEW_FIXED_COLUMNS,
  PROP_LAST_DETAILS_VIEW_VISIBLE_COLUMNS,
  PROP_LAST_DETAILS_VIEW_ZOOM_LEVEL,
  PROP_LAST_ICON_VIEW_ZOOM_LEVEL,
  PROP_LAST_LOCATION_BAR,
  PROP_LAST_SEPARATOR_POSITION,
  PROP_LAST_SHOW_HIDDEN,
  PROP_LAST_SIDE_PANE,
  PROP_LAST_SORT_COLUMN,
  PROP_LAST_SORT_ORDER,
  PROP_LAST_STATUSBAR_VISIBLE,
  PROP_LAST_VIEW,
  PROP_LAST_WINDOW_HEIGHT,
  PROP_LAST_WINDOW_WIDTH,
  PROP_MISC_VOLUME_MANAGEMENT,
  PROP_MISC_CASE_SENSITIVE,
  PROP_MISC_DATE_STYLE,
  PROP_MISC_FOLDERS_FIRST,
  PROP_MISC_HORIZONTAL_WHEEL_NAVIGATES,
  PROP_MISC_RECURSIVE_PERMISSIONS,
  PROP_MISC_REMEMBER_GEOMETRY,
  PROP_MISC_SHOW_ABOUT_TEMPLATES,
  PROP_MISC_SHOW_THUMBNAILS,
  PROP_MISC_SINGLE_CLICK,
  PROP_MISC_SINGLE_CLICK_TIMEOUT,
  PROP_MISC_TEXT_BESIDE_ICONS,
  PROP_SHORTCUTS_ICON_EMBLEMS,
  PROP_SHORTCUTS_ICON_SIZE,
  PROP_TREE_ICON_EMBLEMS,
  PROP_TREE_ICON_SIZE,
  PROP_ALWAYS_NEW_WINDOW,
  PROP_IN_NEW_PROCESS,
  PROP_SHOW_TOOLBAR,
  PROP_ROX_BACKSPACE,
  PROP_MOUSEUP_MENU,
  PROP_SANE_WHEEL_ZOOM,
  PROP_SHOW_BUTTONS_LOCATION_BAR,
  PROP_SHOW_ENTRY_LOCATION_BAR,
  PROP_LAST_THUMBNAILS_VIEW_ZOOM_LEVEL,
  N_PROPERTIES
};

struct MorvekPreferencesPrivate {
  // Null while no watch is set. monitor_watch and monitor_unwatch both test it, so neither can add
  // or remove a watch twice.
  MorvekVfsMonitorHandle *handle = nullptr;
  // A reference taken in init and dropped in finalize, after the watch has been removed through
  // it.
  MorvekVfsMonitor *monitor = nullptr;
  // Indexed by property id. A zeroed GValue means that the property was never set, and readers
  // then take the default from its GParamSpec.
  std::array<GValue, N_PROPERTIES> values{};
  // True while values from the file are being applied. set_property then neither marks the
  // property as changed nor schedules a store.
  bool loading = false;
  // The settings this process changed since it last read or wrote the file.
  std::bitset<N_PROPERTIES> changed;
  // This id and the next are 0 while no such idle is pending. The destroy callbacks reset them,
  // whichever way the source ends.
  guint reload_idle_id = 0;
  guint store_idle_id = 0;
};

// Holds no reference. A weak pointer sets it back to null when the last user lets go, and the next
// caller then builds and loads a new object.
MorvekPreferences *default_preferences;

}  // namespace

struct _MorvekPreferences {
  GObject parent_instance;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekPreferences, morvek_preferences, G_TYPE_OBJECT, MorvekPreferencesPrivate)

static MorvekPreferencesPrivate *priv(MorvekPreferences *preferences) {
  return static_cast<MorvekPreferencesPrivate *>(morvek_preferences_get_instance_private(preferences));
}

static void monitor_watch(MorvekPreferences *preferences);
static void monitor_unwatch(MorvekPreferences *preferences);

// Sets the property from its key in the selected group of rc, when the key is there. Called with
// the loading flag set, so that this is no change of ours.
static void read_property(MorvekPreferences *preferences, YorbRc *rc, GParamSpec *spec) {
  const gchar *text = yorb_rc_read_entry(rc, g_param_spec_get_nick(spec), nullptr);
  if (!text) return;
  GValue src = G_VALUE_INIT, dest = G_VALUE_INIT;
  g_value_init(&src, G_TYPE_STRING);
  // The text is borrowed rather than copied, which is enough because src is unset before the
  // caller closes rc.
  g_value_set_static_string(&src, text);
  // A string is passed on as it is; other types need a transform from text, and text that the
  // transform refuses leaves the property as it was. GObject also refuses values outside the
  // declared range: a LastWindowWidth of 0 is below the minimum of 1, so it never reaches
  // set_property.
  if (spec->value_type == G_TYPE_STRING) {
    g_object_set_property(G_OBJECT(preferences), spec->name, &src);
  } else if (g_value_type_transformable(G_TYPE_STRING, spec->value_type)) {
    g_value_init(&dest, spec->value_type);
    if (g_value_transform(&src, &dest)) g_object_set_property(G_OBJECT(preferences), spec->name, &dest);
    g_value_unset(&dest);
  } else {
    g_warning("Failed to load property \"%s\"", spec->name);
  }
  g_value_unset(&src);
}

// Applies the file's entries to the properties that have no unsaved change. A key missing from the
// file leaves the present value alone and does not reset it to the default.
static void load(MorvekPreferences *preferences) {
  YorbRc *rc = yorb_rc_config_open(YORB_RESOURCE_CONFIG, kResource, TRUE);
  if (!rc) {
    g_warning("Failed to load morvek preferences.");
    return;
  }
  auto *p = priv(preferences);
  // Notifications wait for the thaw at the end, when loading is false again and the file is
  // closed. A listener that responds by setting a property then makes an ordinary own change,
  // which gets stored.
  g_object_freeze_notify(G_OBJECT(preferences));
  yorb_rc_set_group(rc, kGroup);
  p->loading = true;

  guint n_specs = 0;
  GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(preferences), &n_specs);
  // A change of ours still waiting to be written stays: the store after this writes it.
  for (guint i = 0; i < n_specs; i++)
    if (!p->changed.test(specs[i]->param_id)) read_property(preferences, rc, specs[i]);
  g_free(specs);

  p->loading = false;
  yorb_rc_close(rc);
  g_object_thaw_notify(G_OBJECT(preferences));
}

// Writes every setting. alive is false during finalisation, when the object's properties can no
// longer be set.
static void store(MorvekPreferences *preferences, bool alive) {
  YorbRc *rc = yorb_rc_config_open(YORB_RESOURCE_CONFIG, kResource, FALSE);
  if (!rc) {
    g_warning("Failed to store morvek preferences.");
    return;
  }
  // Our own write must not come back to us as someone else's change.
  monitor_unwatch(preferences);
  yorb_rc_set_group(rc, kGroup);
  auto *p = priv(preferences);
  // A finalising object must not queue notifications, so the freeze and the thaw both depend on
  // alive.
  if (alive) g_object_freeze_notify(G_OBJECT(preferences));

  guint n_specs = 0;
  GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(preferences), &n_specs);
  for (guint i = 0; i < n_specs; i++) {
    GParamSpec *spec = specs[i];
    // Another process may have written the file since we last read it, and the news of that may
    // not have reached us yet (or never will: the watch was just removed). What it wrote of the
    // settings we did not change ourselves is taken over, not written back with our older values.
    morvek::GCharPtr theirs;
    // Suppose LastShowHidden was changed here, LastWindowWidth was not, and the file now says
    // LastWindowWidth=900. The first is written from memory. For the second, 900 is loaded into
    // the property and then written from there; during finalisation the text 900 goes back as it
    // stands.
    if (!p->changed.test(spec->param_id)) {
      theirs.reset(g_strdup(yorb_rc_read_entry(rc, g_param_spec_get_nick(spec), nullptr)));
      if (theirs && alive) {
        // Without the flag the value taken over would be marked as our own change, and the next
        // store would put it above a newer one in the file.
        p->loading = true;
        read_property(preferences, rc, spec);
        p->loading = false;
        theirs.reset();
      }
    }
    if (theirs) {
      yorb_rc_write_entry(rc, g_param_spec_get_nick(spec), theirs.get());
      continue;
    }
    // Read directly rather than through g_object_get_property: finalisation stores too.
    GValue value = G_VALUE_INIT, text = G_VALUE_INIT;
    g_value_init(&value, spec->value_type);
    // A slot that was never set is written with its default, so a store also creates entries for
    // settings nobody has touched.
    const GValue *stored = &p->values[spec->param_id];
    if (G_IS_VALUE(stored))
      g_value_copy(stored, &value);
    else
      g_param_value_set_default(spec, &value);
    g_value_init(&text, G_TYPE_STRING);
    // A value that has no text form, such as a NULL string, writes nothing for its key.
    if (g_value_transform(&value, &text) && g_value_get_string(&text))
      yorb_rc_write_entry(rc, g_param_spec_get_nick(spec), g_value_get_string(&text));
    g_value_unset(&text);
    g_value_unset(&value);
  }
  g_free(specs);
  // Cleared before the thaw, because listeners run there and whatever they change must stay marked
  // for the next store.
  p->changed.reset();

  yorb_rc_close(rc);
  // This happens during finalisation too, so finalize has to remove the watch after its store.
  monitor_watch(preferences);
  if (alive) g_object_thaw_notify(G_OBJECT(preferences));
}

// GLib runs idles without the GDK lock. It is taken here because the store can call listeners of
// the settings.
static gboolean store_idle(gpointer data) {
  gdk_threads_enter();
  store(MORVEK_PREFERENCES(data), true);
  // Listeners of the settings taken over from the file may have changed others meanwhile; with this
  // idle still pending, that scheduled no store of its own.
  const bool again = priv(MORVEK_PREFERENCES(data))->changed.any();
  gdk_threads_leave();
  // Continuing keeps the source and its id, so another store follows; removing it runs
  // store_idle_destroy.
  return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// set_property schedules a store only while the id is 0, so an id left behind would block later
// stores.
static void store_idle_destroy(gpointer data) { priv(MORVEK_PREFERENCES(data))->store_idle_id = 0; }

// Reading in an idle rather than in the monitor callback lets a burst of file events share one
// load.
static gboolean reload_idle(gpointer data) {
  gdk_threads_enter();
  load(MORVEK_PREFERENCES(data));
  gdk_threads_leave();
  return G_SOURCE_REMOVE;
}

// Without this reset schedule_reload would take the finished idle for a pending one and ignore
// later events.
static void reload_idle_destroy(gpointer data) { priv(MORVEK_PREFERENCES(data))->reload_idle_id = 0; }

// A pending reload already covers further events. A pending store covers them as well, because it
// reads the file's entries for the settings not changed here before it writes.
static void schedule_reload(MorvekPreferences *preferences) {
  auto *p = priv(preferences);
  if (p->reload_idle_id == 0 && p->store_idle_id == 0)
    p->reload_idle_id = g_idle_add_full(G_PRIORITY_LOW, reload_idle, preferences, reload_idle_destroy);
}

static void monitor_event(MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent event, MorvekVfsPath *,
                          MorvekVfsPath *, gpointer user_data) {
  auto *preferences = MORVEK_PREFERENCES(user_data);
  if (event == MORVEK_VFS_MONITOR_EVENT_DELETED) {
    // Writers replace the file by renaming a new one over it, which ends the watch on the old file.
    // Watch whatever now stands under the name, and read it, or the next store of ours would write
    // our stale values over theirs.
    monitor_unwatch(preferences);
    monitor_watch(preferences);
  }
  schedule_reload(preferences);
}

// If the location or the path cannot be had, handle stays null and nothing is watched. The next
// successful store tries again.
static void monitor_watch(MorvekPreferences *preferences) {
  auto *p = priv(preferences);
  if (p->handle) return;
  gchar *filename = yorb_resource_save_location(YORB_RESOURCE_CONFIG, kResource, TRUE);
  if (!filename) return;
  if (MorvekVfsPath *path = morvek_vfs_path_new(filename, nullptr)) {
    p->handle = morvek_vfs_monitor_add_file(p->monitor, path, monitor_event, preferences);
    morvek_vfs_path_unref(path);
  }
  g_free(filename);
}

// Needs the monitor alive, so finalize calls it before dropping that reference. Clearing handle is
// what allows a new watch.
static void monitor_unwatch(MorvekPreferences *preferences) {
  auto *p = priv(preferences);
  if (!p->handle) return;
  morvek_vfs_monitor_remove(p->monitor, p->handle);
  p->handle = nullptr;
}

// GObject passes value already initialised to the property's type, so copying into it or setting
// the default is enough.
static void morvek_preferences_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *p = priv(MORVEK_PREFERENCES(object));
  if (prop_id == 0 || prop_id >= N_PROPERTIES) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  const GValue *stored = &p->values[prop_id];
  if (G_IS_VALUE(stored))
    g_value_copy(stored, value);
  else
    g_param_value_set_default(pspec, value);
}

// Takes values from callers and from read_property alike; the loading flag tells them apart.
// GObject has already converted and validated the value when it arrives here.
static void morvek_preferences_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *preferences = MORVEK_PREFERENCES(object);
  auto *p = priv(preferences);
  if (prop_id == 0 || prop_id >= N_PROPERTIES) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  GValue *stored = &p->values[prop_id];
  // The first use fills the slot with the default, so that the comparison below has something to
  // compare with. Setting last-window-width to 640 on a fresh object therefore changes nothing and
  // writes nothing.
  if (!G_IS_VALUE(stored)) {
    g_value_init(stored, pspec->value_type);
    g_param_value_set_default(pspec, stored);
  }
  // An equal value is not marked as changed either, so a different value in the file can still
  // replace it.
  if (g_param_values_cmp(pspec, value, stored) == 0) return;
  g_value_copy(value, stored);
  if (!p->loading) p->changed.set(prop_id);
  g_object_notify_by_pspec(object, pspec);
  // The first change schedules the store; later ones find the id set and just add their bits, so
  // one write covers them together.
  if (!p->loading && p->store_idle_id == 0)
    p->store_idle_id = g_idle_add_full(G_PRIORITY_LOW, store_idle, preferences, store_idle_destroy);
}

// The order matters: the store needs the values and the monitor, it sets the watch again, and the
// watch must be gone before the monitor is released.
static void morvek_preferences_finalize(GObject *object) {
  auto *preferences = MORVEK_PREFERENCES(object);
  auto *p = priv(preferences);
  // This is the normal way for a change to be saved when nobody else holds the object: the unref
  // in morvek_preferences_set_int then ends it before the idle can run.
  if (p->store_idle_id != 0) {
    store(preferences, false);
    g_source_remove(p->store_idle_id);
  }
  if (p->reload_idle_id != 0) g_source_remove(p->reload_idle_id);
  monitor_unwatch(preferences);
  g_object_unref(p->monitor);
  for (GValue &value : p->values)
    if (G_IS_VALUE(&value)) g_value_unset(&value);
  G_OBJECT_CLASS(morvek_preferences_parent_class)->finalize(object);
}

static void install(GObjectClass *klass, guint id, GParamSpec *spec) {
  g_object_class_install_property(klass, id, spec);
}

static void morvek_preferences_class_init(MorvekPreferencesClass *klass) {
  // The stored texts are read back through these; start-up registers them as well, but the
  // settings must read what they wrote wherever the class is used first.
  _zub_value_register_string_transforms(FALSE);

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = morvek_preferences_get_property;
  object_class->set_property = morvek_preferences_set_property;
  object_class->finalize = morvek_preferences_finalize;

  // Listeners hear of a property only when its value really changed, also after a reload.
  constexpr auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  // These helpers share one pattern: the nick is the key in the file and the name serves as the
  // description too. The flags make GObject keep the string pointers without copying, so pass
  // literals.
  auto str = [&](guint id, const gchar *name, const gchar *nick, const gchar *def) {
    install(object_class, id, g_param_spec_string(name, nick, name, def, flags));
  };
  auto boolean = [&](guint id, const gchar *name, const gchar *nick, gboolean def) {
    install(object_class, id, g_param_spec_boolean(name, nick, name, def, flags));
  };
  auto enumeration = [&](guint id, const gchar *name, const gchar *nick, GType type, gint def) {
    install(object_class, id, g_param_spec_enum(name, nick, name, type, def, flags));
  };
  // The upper bound is always G_MAXINT; only the minimum varies, such as 0 for a position and 1
  // for a window size.
  auto integer = [&](guint id, const gchar *name, const gchar *nick, gint min, gint def) {
    install(object_class, id, g_param_spec_int(name, nick, name, min, G_MAXINT, def, flags));
  };

  str(PROP_DEFAULT_VIEW, "default-view", "DefaultView", "void");
  enumeration(PROP_LAST_COMPACT_VIEW_ZOOM_LEVEL, "last-compact-view-zoom-level", "LastCompactViewZoomLevel",
              MORVEK_TYPE_ZOOM_LEVEL, MORVEK_ZOOM_LEVEL_SMALLEST);
  str(PROP_LAST_DETAILS_VIEW_COLUMN_ORDER, "last-details-view-column-order", "LastDetailsViewColumnOrder",
      "MORVEK_COLUMN_NAME,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE,MORVEK_COLUMN_DATE_MODIFIED");
  str(PROP_LAST_DETAILS_VIEW_COLUMN_WIDTHS, "last-details-view-column-widths", "LastDetailsViewColumnWidths", "");
  boolean(PROP_LAST_DETAILS_VIEW_FIXED_COLUMNS, "last-details-view-fixed-columns", "LastDetailsViewFixedColumns",
          FALSE);
  str(PROP_LAST_DETAILS_VIEW_VISIBLE_COLUMNS, "last-details-view-visible-columns", "LastDetailsViewVisibleColumns",
      "MORVEK_COLUMN_DATE_MODIFIED,MORVEK_COLUMN_NAME,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE");
  enumeration(PROP_LAST_DETAILS_VIEW_ZOOM_LEVEL, "last-details-view-zoom-level", "LastDetailsViewZoomLevel",
              MORVEK_TYPE_ZOOM_LEVEL, MORVEK_ZOOM_LEVEL_SMALLER);
  enumeration(PROP_LAST_ICON_VIEW_ZOOM_LEVEL, "last-icon-view-zoom-level", "LastIconViewZoomLevel",
              MORVEK_TYPE_ZOOM_LEVEL, MORVEK_ZOOM_LEVEL_NORMAL);
  str(PROP_LAST_LOCATION_BAR, "last-location-bar", "LastLocationBar", "MorvekLocationButtons");
  integer(PROP_LAST_SEPARATOR_POSITION, "last-separator-position", "LastSeparatorPosition", 0, 170);
  boolean(PROP_LAST_SHOW_HIDDEN, "last-show-hidden", "LastShowHidden", FALSE);
  str(PROP_LAST_SIDE_PANE, "last-side-pane", "LastSidePane", "MorvekShortcutsPane");
  enumeration(PROP_LAST_SORT_COLUMN, "last-sort-column", "LastSortColumn", MORVEK_TYPE_COLUMN, MORVEK_COLUMN_NAME);
  enumeration(PROP_LAST_SORT_ORDER, "last-sort-order", "LastSortOrder", GTK_TYPE_SORT_TYPE, GTK_SORT_ASCENDING);
  boolean(PROP_LAST_STATUSBAR_VISIBLE, "last-statusbar-visible", "LastStatusbarVisible", TRUE);
  str(PROP_LAST_VIEW, "last-view", "LastView", "MorvekIconView");
  integer(PROP_LAST_WINDOW_HEIGHT, "last-window-height", "LastWindowHeight", 1, 480);
  integer(PROP_LAST_WINDOW_WIDTH, "last-window-width", "LastWindowWidth", 1, 640);
  boolean(PROP_MISC_VOLUME_MANAGEMENT, "misc-volume-management", "MiscVolumeManagement", TRUE);
  boolean(PROP_MISC_CASE_SENSITIVE, "misc-case-sensitive", "MiscCaseSensitive", FALSE);
  enumeration(PROP_MISC_DATE_STYLE, "misc-date-style", "MiscDateStyle", MORVEK_TYPE_DATE_STYLE,
              MORVEK_DATE_STYLE_SIMPLE);
  boolean(PROP_MISC_FOLDERS_FIRST, "misc-folders-first", "MiscFoldersFirst", TRUE);
  boolean(PROP_MISC_HORIZONTAL_WHEEL_NAVIGATES, "misc-horizontal-wheel-navigates", "MiscHorizontalWheelNavigates",
          FALSE);
  enumeration(PROP_MISC_RECURSIVE_PERMISSIONS, "misc-recursive-permissions", "MiscRecursivePermissions",
              MORVEK_TYPE_RECURSIVE_PERMISSIONS, MORVEK_RECURSIVE_PERMISSIONS_ASK);
  boolean(PROP_MISC_REMEMBER_GEOMETRY, "misc-remember-geometry", "MiscRememberGeometry", TRUE);
  boolean(PROP_MISC_SHOW_ABOUT_TEMPLATES, "misc-show-about-templates", "MiscShowAboutTemplates", TRUE);
  boolean(PROP_MISC_SHOW_THUMBNAILS, "misc-show-thumbnails", "MiscShowThumbnails", TRUE);
  boolean(PROP_MISC_SINGLE_CLICK, "misc-single-click", "MiscSingleClick", FALSE);
  // The one unsigned setting, installed directly because the helpers cover no unsigned type.
  install(object_class, PROP_MISC_SINGLE_CLICK_TIMEOUT,
          g_param_spec_uint("misc-single-click-timeout", "MiscSingleClickTimeout", "misc-single-click-timeout", 0,
                            G_MAXUINT, 500, flags));
  boolean(PROP_MISC_TEXT_BESIDE_ICONS, "misc-text-beside-icons", "MiscTextBesideIcons", FALSE);
  boolean(PROP_SHORTCUTS_ICON_EMBLEMS, "shortcuts-icon-emblems", "ShortcutsIconEmblems", TRUE);
  enumeration(PROP_SHORTCUTS_ICON_SIZE, "shortcuts-icon-size", "ShortcutsIconSize", MORVEK_TYPE_ICON_SIZE,
              MORVEK_ICON_SIZE_SMALLER);
  boolean(PROP_TREE_ICON_EMBLEMS, "tree-icon-emblems", "TreeIconEmblems", TRUE);
  enumeration(PROP_TREE_ICON_SIZE, "tree-icon-size", "TreeIconSize", MORVEK_TYPE_ICON_SIZE, MORVEK_ICON_SIZE_SMALLEST);
  boolean(PROP_ALWAYS_NEW_WINDOW, "always-new-window", "AlwaysNewWindow", FALSE);
  boolean(PROP_IN_NEW_PROCESS, "in-new-process", "InNewProcess", FALSE);
  boolean(PROP_SHOW_TOOLBAR, "show-toolbar", "ShowToolbar", FALSE);
  boolean(PROP_ROX_BACKSPACE, "rox-backspace", "RoxBackspace", FALSE);
  // The nick is not derived from the name: here it has a capital U that "mouseup-menu" does not
  // suggest. Changing a nick cuts the setting off from its saved value.
  boolean(PROP_MOUSEUP_MENU, "mouseup-menu", "MouseUpMenu", FALSE);
  boolean(PROP_SANE_WHEEL_ZOOM, "sane-wheel-zoom", "SaneWheelZoom", FALSE);
  boolean(PROP_SHOW_BUTTONS_LOCATION_BAR, "show-buttons-location-bar", "ShowButtonsLocationBar", FALSE);
  boolean(PROP_SHOW_ENTRY_LOCATION_BAR, "show-entry-location-bar", "ShowEntryLocationBar", TRUE);
  enumeration(PROP_LAST_THUMBNAILS_VIEW_ZOOM_LEVEL, "last-thumbnails-view-zoom-level", "LastThumbnailsViewZoomLevel",
              MORVEK_TYPE_ZOOM_LEVEL, MORVEK_ZOOM_LEVEL_WAV2);
}

// Leaves the object with defaults and no watch; morvek_preferences_get_default does the loading
// and the watching.
static void morvek_preferences_init(MorvekPreferences *preferences) {
  auto *p = morvek_preferences_get_instance_private(preferences);
  p->monitor = morvek_vfs_monitor_get_default();
}

MorvekPreferences *morvek_preferences_get_default(void) {
  if (default_preferences) return MORVEK_PREFERENCES(g_object_ref(default_preferences));
  // The creation reference goes to the first caller, while later callers get one of their own from
  // the branch above. Each must unref.
  default_preferences = MORVEK_PREFERENCES(g_object_new(MORVEK_TYPE_PREFERENCES, nullptr));
  g_object_add_weak_pointer(G_OBJECT(default_preferences), reinterpret_cast<gpointer *>(&default_preferences));
  load(default_preferences);
  monitor_watch(default_preferences);
  return default_preferences;
}

// An unknown property name makes GObject warn and leaves value at FALSE. If nobody else holds the
// settings, each call loads the file anew.
gint morvek_preferences_get_boolean(const gchar *property_name) {
  MK_RETURN_VAL_IF_FAIL(property_name != NULL, FALSE);
  MorvekPreferences *preferences = morvek_preferences_get_default();
  if (!preferences) return FALSE;
  gint value = FALSE;
  g_object_get(preferences, property_name, &value, nullptr);
  g_object_unref(preferences);
  return value;
}

// The value travels as a variadic int, which suits boolean, int and enum properties. A string
// property would take it for a pointer.
void morvek_preferences_set_int(const gchar *property_name, gint value) {
  MK_RETURN_IF_FAIL(property_name != NULL);
  MorvekPreferences *preferences = morvek_preferences_get_default();
  if (!preferences) return;
  g_object_set(preferences, property_name, value, nullptr);
  g_object_unref(preferences);
}
