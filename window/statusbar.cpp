/*
 * Shows one text at a time in a GTK status bar, set by a direct call or through the "text"
 * property, which ends in the same call. Messages are stacked under one context id, obtained at
 * instance init, before any text can arrive.
 */
#include "window/statusbar.h"

#include "util/check.h"

struct _MorvekStatusbar {
  GtkStatusbar __parent__;
  guint context_id;
};

struct _MorvekStatusbarClass {
  GtkStatusbarClass __parent__;
};

// GObject reserves property id 0, so real ids start at 1.
enum { PROP_0, PROP_TEXT };

G_DEFINE_TYPE(MorvekStatusbar, morvek_statusbar, GTK_TYPE_STATUSBAR)

namespace {

void statusbar_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_TEXT:
      morvek_statusbar_set_text(MORVEK_STATUSBAR(object), g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

}  // namespace

static void morvek_statusbar_class_init(MorvekStatusbarClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = statusbar_set_property;
  // Write-only, as the class installs no get_property handler.
  g_object_class_install_property(
      gobject_class, PROP_TEXT,
      g_param_spec_string("text", "text", "text", nullptr, GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_statusbar_init(MorvekStatusbar *statusbar) {
  statusbar->context_id = gtk_statusbar_get_context_id(GTK_STATUSBAR(statusbar), "Main text");
  gtk_statusbar_set_has_resize_grip(GTK_STATUSBAR(statusbar), TRUE);
}

GtkWidget *morvek_statusbar_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_STATUSBAR, nullptr)); }

void morvek_statusbar_set_text(MorvekStatusbar *statusbar, const gchar *text) {
  MK_RETURN_IF_FAIL(MORVEK_IS_STATUSBAR(statusbar));
  // Pop before push, or old texts pile up: "A" then "B" leaves only "B". On the first call the pop
  // finds nothing and does nothing.
  gtk_statusbar_pop(GTK_STATUSBAR(statusbar), statusbar->context_id);
  gtk_statusbar_push(GTK_STATUSBAR(statusbar), statusbar->context_id, text != nullptr ? text : "");
}
