#include "window/window.h"

#include <glib/gi18n.h>

#include "util/check.h"

struct _MorvekWindow {
  GtkWindow __parent__;
  MorvekFile *current_directory;
  MorvekZoomLevel zoom_level;
};

enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_ZOOM_LEVEL };

G_DEFINE_TYPE(MorvekWindow, morvek_window, GTK_TYPE_WINDOW)

namespace {

void update_title(MorvekWindow *window) {
  gchar *title = g_strdup_printf("%s - %s", morvek_file_get_display_name(window->current_directory),
                                 _("File Manager"));
  gtk_window_set_title(GTK_WINDOW(window), title);
  g_free(title);
}

}  // namespace

static void morvek_window_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *window = MORVEK_WINDOW(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, window->current_directory);
      break;
    case PROP_ZOOM_LEVEL:
      g_value_set_enum(value, window->zoom_level);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_window_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *window = MORVEK_WINDOW(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      morvek_window_set_current_directory(window, MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_ZOOM_LEVEL:
      morvek_window_set_zoom_level(window, MorvekZoomLevel(g_value_get_enum(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_window_dispose(GObject *object) {
  morvek_window_set_current_directory(MORVEK_WINDOW(object), nullptr);
  G_OBJECT_CLASS(morvek_window_parent_class)->dispose(object);
}

static void morvek_window_class_init(MorvekWindowClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = morvek_window_dispose;
  gobject_class->get_property = morvek_window_get_property;
  gobject_class->set_property = morvek_window_set_property;
  g_object_class_install_property(gobject_class, PROP_CURRENT_DIRECTORY,
                                  g_param_spec_object("current-directory", "current-directory", "current-directory",
                                                      MORVEK_TYPE_FILE, G_PARAM_READWRITE));
  g_object_class_install_property(gobject_class, PROP_ZOOM_LEVEL,
                                  g_param_spec_enum("zoom-level", "zoom-level", "zoom-level", MORVEK_TYPE_ZOOM_LEVEL,
                                                    MORVEK_ZOOM_LEVEL_NORMAL, G_PARAM_READWRITE));
}

static void morvek_window_init(MorvekWindow *window) { window->zoom_level = MORVEK_ZOOM_LEVEL_NORMAL; }

MorvekFile *morvek_window_get_current_directory(MorvekWindow *window) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_WINDOW(window), nullptr);
  return window->current_directory;
}

void morvek_window_set_current_directory(MorvekWindow *window, MorvekFile *current_directory) {
  MK_RETURN_IF_FAIL(MORVEK_IS_WINDOW(window));
  if (window->current_directory == current_directory) return;
  if (window->current_directory) g_object_unref(window->current_directory);
  window->current_directory = current_directory ? MORVEK_FILE(g_object_ref(current_directory)) : nullptr;
  if (current_directory) update_title(window);
  g_object_notify(G_OBJECT(window), "current-directory");
}

void morvek_window_set_zoom_level(MorvekWindow *window, MorvekZoomLevel zoom_level) {
  MK_RETURN_IF_FAIL(MORVEK_IS_WINDOW(window));
  if (window->zoom_level == zoom_level) return;
  window->zoom_level = zoom_level;
  g_object_notify(G_OBJECT(window), "zoom-level");
}

void morvek_window_scroll_to_file(MorvekWindow *, MorvekFile *, gboolean, gboolean, gfloat, gfloat) {}

void morvek_window_open_location(MorvekWindow *, const gchar *) {}

GtkWidget *_morvek_window_get_view(MorvekWindow *) { return nullptr; }
GtkWidget *_morvek_window_get_side_pane(MorvekWindow *) { return nullptr; }
