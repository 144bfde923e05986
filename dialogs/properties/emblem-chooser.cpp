/*
 * Builds a grid of check buttons from the icon theme's emblems and keeps it in step with one file
 * in both directions. Realizing the widget loads the theme and builds the buttons, and unrealizing
 * destroys them, so the file may be set before or after there are any. The file's "changed" signal
 * leads to update, which ticks the buttons, while a user's click gathers the ticked buttons and
 * stores their names. Both paths meet in the private file pointer, which update clears for a
 * moment so that its own ticking is not taken for a click.
 */
#include "dialogs/properties/emblem-chooser.h"

#include <glib/gi18n-lib.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "widgets/wrap-table.h"

namespace {

enum { PROP_0, PROP_FILE };

// The object data key under which a button carries its emblem name; update and the toggle handler
// know the buttons only by this.
constexpr const char *kEmblemKey = "morvek-emblem";

// The browser draws these itself from the file's state; offering them would let a user store a
// lie about the file.
constexpr const char *kAutomaticEmblems[] = {"emblem-symbolic-link", "emblem-noread", "emblem-nowrite",
                                             "emblem-desktop"};

}  // namespace

struct _MorvekEmblemChooser {
  GtkScrolledWindow __parent__;
};

struct MorvekEmblemChooserPrivate {
  // An owned reference from realize to unrealize, nullptr outside that span.
  GtkIconTheme *icon_theme = nullptr;
  // Gives the content of the buttons one common width and height, so that the cells line up
  // whatever the label length.
  GtkSizeGroup *size_group = nullptr;
  // An owned reference, or nullptr. While update runs it reads nullptr although the reference is
  // still held.
  MorvekFile *file = nullptr;
  GtkWidget *table = nullptr;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekEmblemChooser, morvek_emblem_chooser, GTK_TYPE_SCROLLED_WINDOW, MorvekEmblemChooserPrivate)

namespace {

MorvekEmblemChooserPrivate *priv_of(MorvekEmblemChooser *chooser) {
  return static_cast<MorvekEmblemChooserPrivate *>(morvek_emblem_chooser_get_instance_private(chooser));
}

// A copy of the table's children, so destroy_buttons can remove them from the table while it walks
// the result. The widgets are borrowed; only the list cells are freed.
std::vector<GtkWidget *> buttons_of(MorvekEmblemChooserPrivate *priv) {
  std::vector<GtkWidget *> buttons;
  GList *children = gtk_container_get_children(GTK_CONTAINER(priv->table));
  for (GList *lp = children; lp != nullptr; lp = lp->next) buttons.push_back(GTK_WIDGET(lp->data));
  g_list_free(children);
  return buttons;
}

void update(MorvekEmblemChooser *chooser) {
  MorvekEmblemChooserPrivate *priv = priv_of(chooser);
  if (priv->file == nullptr) return;
  // Without a file the toggle handler does nothing, so setting the buttons stores nothing.
  MorvekFile *file = priv->file;
  priv->file = nullptr;
  // The strings stay the file's property: only the list cells are freed below.
  GList *names = morvek_file_get_emblem_names(file);
  for (GtkWidget *button : buttons_of(priv)) {
    const auto *name = static_cast<const gchar *>(g_object_get_data(G_OBJECT(button), kEmblemKey));
    gboolean active = FALSE;
    for (GList *lp = names; lp != nullptr && !active; lp = lp->next)
      active = name != nullptr && strcmp(name, static_cast<const gchar *>(lp->data)) == 0;
    // Emits "toggled" when the state differs from the one before. The handler then finds no file
    // and returns; without that, the first tick would store a half-set row of buttons.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), active);
  }
  g_list_free(names);
  // Has to be reached on each pass through the loop's end, as the pointer holds the only record of
  // the reference that set_file will drop.
  priv->file = file;
}

void on_file_changed(MorvekFile *, MorvekEmblemChooser *chooser) { update(chooser); }

// Stores the whole set and not the one change: the names of all ticked buttons are gathered in
// table order, so the button that was clicked need not be known.
void on_button_toggled(GtkToggleButton *, MorvekEmblemChooser *chooser) {
  MorvekEmblemChooserPrivate *priv = priv_of(chooser);
  if (priv->file == nullptr) return;
  GList *names = nullptr;
  for (GtkWidget *button : buttons_of(priv))
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)))
      names = g_list_append(names, g_object_get_data(G_OBJECT(button), kEmblemKey));
  GError *error = nullptr;
  const gboolean stored = morvek_file_store_emblem_names(priv->file, names, &error);
  // The names belong to the buttons' object data, so only the cells go.
  g_list_free(names);
  if (stored) return;
  // The buttons show the emblems the file still has before the user is told why.
  morvek::GCharPtr name(g_strdup(morvek_file_get_display_name(priv->file)));
  update(chooser);
  morvek_dialogs_show_error(chooser, error, _("Failed to set emblems of \"%s\""), name.get());
  g_error_free(error);
}

// Ignores case and puts a name before its own longer forms: "emblem-new" comes ahead of
// "emblem-new-symbolic". build relies on this order to meet the plain name first.
gint compare_names(gconstpointer a, gconstpointer b) {
  return g_ascii_strcasecmp(static_cast<const gchar *>(a), static_cast<const gchar *>(b));
}

bool is_automatic(const gchar *name) {
  for (const char *automatic : kAutomaticEmblems)
    if (strcmp(name, automatic) == 0) return true;
  return false;
}

// The display name of the theme, else the name without its "emblem-" prefix.
std::string label_for(GtkIconInfo *info, const std::string &name) {
  // Copied into the returned string, so the label outlives the icon info that owns the text.
  if (const gchar *display_name = gtk_icon_info_get_display_name(info)) return display_name;
  // "emblem-important" becomes "important".
  if (g_str_has_prefix(name.c_str(), "emblem-")) return name.substr(strlen("emblem-"));
  return name;
}

// Themes carry monochrome variants of an emblem under "<name>-symbolic" and
// "<name>-symbolic.symbolic"; they are the same emblem as "<name>".
std::string plain_name(std::string name) {
  // The order of the suffixes matters: "emblem-new-symbolic.symbolic" loses ".symbolic" first and
  // then "-symbolic", which leaves "emblem-new". The other way round the second suffix would
  // survive. The size test keeps a name that is nothing but the suffix from becoming empty.
  for (const char *suffix : {".symbolic", "-symbolic"})
    if (name.size() > strlen(suffix) && name.compare(name.size() - strlen(suffix), std::string::npos, suffix) == 0)
      name.erase(name.size() - strlen(suffix));
  return name;
}

void add_button(MorvekEmblemChooser *chooser, const gchar *name, const std::string &label, GdkPixbuf *pixbuf) {
  MorvekEmblemChooserPrivate *priv = priv_of(chooser);
  GtkWidget *button = gtk_check_button_new();
  gtk_widget_set_can_focus(button, FALSE);
  // The button gets its own copy, freed with it, because build frees the theme's name list while
  // the buttons live on.
  g_object_set_data_full(G_OBJECT(button), kEmblemKey, g_strdup(name), g_free);
  g_signal_connect(button, "toggled", G_CALLBACK(on_button_toggled), chooser);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 2);
  gtk_size_group_add_widget(priv->size_group, vbox);
  gtk_container_add(GTK_CONTAINER(button), vbox);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_image_new_from_pixbuf(pixbuf), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_label_new(label.c_str()), FALSE, FALSE, 0);
  gtk_widget_show_all(button);
  gtk_container_add(GTK_CONTAINER(priv->table), button);
}

// Expects an empty table: realize comes with none built, and a theme change destroys the old
// buttons first.
void build(MorvekEmblemChooser *chooser) {
  MorvekEmblemChooserPrivate *priv = priv_of(chooser);
  GList *names = g_list_sort(gtk_icon_theme_list_icons(priv->icon_theme, "Emblems"), compare_names);
  // Each emblem once: by its plain name when the theme has that, else by its first variant.
  std::set<std::string> shown;
  for (GList *lp = names; lp != nullptr; lp = lp->next) {
    const auto *name = static_cast<const gchar *>(lp->data);
    const std::string plain = plain_name(name);
    // Both forms are checked, so "emblem-noread-symbolic" is left out through its plain name
    // "emblem-noread".
    if (is_automatic(name) || is_automatic(plain.c_str()) || shown.count(plain) != 0) continue;
    // A variant gives way when the theme has the plain icon at all, even if that one is not listed
    // yet.
    if (plain != name && gtk_icon_theme_has_icon(priv->icon_theme, plain.c_str())) continue;
    // Sizes beyond the asked one come back as they are drawn from a theme's fixed folders; one
    // large emblem would make every cell of the grid that large.
    GtkIconInfo *info = gtk_icon_theme_lookup_icon(priv->icon_theme, name, 48, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info == nullptr) continue;
    if (GdkPixbuf *pixbuf = gtk_icon_info_load_icon(info, nullptr)) {
      // The button stores the name that the theme really has, which may be a variant; only the
      // label is made from the plain name.
      add_button(chooser, name, label_for(info, plain), pixbuf);
      // Recorded only after a successful load, so when one form of an emblem cannot be loaded a
      // later variant still gets its chance.
      shown.insert(plain);
      g_object_unref(pixbuf);
    }
    gtk_icon_info_free(info);
  }
  g_list_free_full(names, g_free);
  // New buttons start unticked, so the file's emblems have to be applied again after each build.
  update(chooser);
}

void destroy_buttons(MorvekEmblemChooserPrivate *priv) {
  for (GtkWidget *button : buttons_of(priv)) gtk_widget_destroy(button);
}

void on_theme_changed(GtkIconTheme *, MorvekEmblemChooser *chooser) {
  destroy_buttons(priv_of(chooser));
  build(chooser);
}

void set_file(MorvekEmblemChooser *chooser, MorvekFile *file) {
  MorvekEmblemChooserPrivate *priv = priv_of(chooser);
  // The same file keeps its connection and its reference.
  if (priv->file == file) return;
  if (priv->file != nullptr) {
    g_signal_handlers_disconnect_by_func(priv->file, reinterpret_cast<gpointer>(on_file_changed), chooser);
    g_object_unref(priv->file);
  }
  priv->file = file != nullptr ? MORVEK_FILE(g_object_ref(file)) : nullptr;
  if (priv->file != nullptr) {
    // Before the widget is realized there are no buttons and this changes nothing; build catches
    // up later. Without a file the buttons keep their ticks, but a click stores nothing.
    update(chooser);
    g_signal_connect(priv->file, "changed", G_CALLBACK(on_file_changed), chooser);
  }
}

}  // namespace

static void morvek_emblem_chooser_init(MorvekEmblemChooser *chooser) {
  auto *priv = priv_of(chooser);
  GtkScrolledWindow *window = GTK_SCROLLED_WINDOW(chooser);
  // Passing NULL makes GTK create fresh adjustments. They must exist before the viewport is made,
  // which shares them with the scroll bars.
  gtk_scrolled_window_set_hadjustment(window, nullptr);
  gtk_scrolled_window_set_vadjustment(window, nullptr);
  // Only a vertical bar can appear.
  gtk_scrolled_window_set_policy(window, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);

  GtkWidget *viewport =
      gtk_viewport_new(gtk_scrolled_window_get_hadjustment(window), gtk_scrolled_window_get_vadjustment(window));
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(chooser), viewport);
  gtk_widget_show(viewport);

  priv->table = zub_wrap_table_new(TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(priv->table), 6);
  gtk_container_add(GTK_CONTAINER(viewport), priv->table);
  gtk_widget_show(priv->table);

  priv->size_group = gtk_size_group_new(GTK_SIZE_GROUP_BOTH);
}

static void morvek_emblem_chooser_realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(morvek_emblem_chooser_parent_class)->realize(widget);
  MorvekEmblemChooser *chooser = MORVEK_EMBLEM_CHOOSER(widget);
  MorvekEmblemChooserPrivate *priv = priv_of(chooser);
  // The theme belongs to a screen, which is settled once the widget is realized, so it is fetched
  // here and not in the initialiser. The reference keeps it valid for the disconnect in unrealize.
  priv->icon_theme = GTK_ICON_THEME(g_object_ref(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget))));
  g_signal_connect(priv->icon_theme, "changed", G_CALLBACK(on_theme_changed), chooser);
  build(chooser);
}

static void morvek_emblem_chooser_unrealize(GtkWidget *widget) {
  MorvekEmblemChooser *chooser = MORVEK_EMBLEM_CHOOSER(widget);
  MorvekEmblemChooserPrivate *priv = priv_of(chooser);
  // Done before the parent's unrealize; the next realize builds the buttons anew, perhaps from
  // another screen's theme.
  destroy_buttons(priv);
  if (priv->icon_theme != nullptr) {
    g_signal_handlers_disconnect_by_func(priv->icon_theme, reinterpret_cast<gpointer>(on_theme_changed), chooser);
    g_object_unref(priv->icon_theme);
    priv->icon_theme = nullptr;
  }
  GTK_WIDGET_CLASS(morvek_emblem_chooser_parent_class)->unrealize(widget);
}

static void morvek_emblem_chooser_dispose(GObject *object) {
  // Drops the file before the parent's dispose takes the child widgets apart, so that nothing can
  // be stored meanwhile. A repeated dispose finds no file and does nothing here.
  set_file(MORVEK_EMBLEM_CHOOSER(object), nullptr);
  G_OBJECT_CLASS(morvek_emblem_chooser_parent_class)->dispose(object);
}

static void morvek_emblem_chooser_finalize(GObject *object) {
  MorvekEmblemChooserPrivate *priv = priv_of(MORVEK_EMBLEM_CHOOSER(object));
  // The reference from the initialiser, released here because finalize runs once while dispose may
  // repeat.
  g_object_unref(priv->size_group);
  G_OBJECT_CLASS(morvek_emblem_chooser_parent_class)->finalize(object);
}

static void morvek_emblem_chooser_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      g_value_set_object(value, priv_of(MORVEK_EMBLEM_CHOOSER(object))->file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_emblem_chooser_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      // A NULL value is allowed and detaches the page from its file.
      set_file(MORVEK_EMBLEM_CHOOSER(object), MORVEK_FILE(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_emblem_chooser_class_init(MorvekEmblemChooserClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = morvek_emblem_chooser_dispose;
  gobject_class->finalize = morvek_emblem_chooser_finalize;
  gobject_class->get_property = morvek_emblem_chooser_get_property;
  gobject_class->set_property = morvek_emblem_chooser_set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = morvek_emblem_chooser_realize;
  widget_class->unrealize = morvek_emblem_chooser_unrealize;

  // The dialog that sets the file already knows it; nobody listens for the change here.
  g_object_class_install_property(
      gobject_class, PROP_FILE,
      g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS)));
}

GtkWidget *morvek_emblem_chooser_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_EMBLEM_CHOOSER, nullptr)); }
