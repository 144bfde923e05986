/*
 * Provides the abstract base widget for renamers, a vertical box that turns a text into a new name
 * through its class's process slot and keeps its options as strings in a hash table. The public
 * functions check their arguments and dispatch to class slots, which subclasses may override; the
 * defaults here return the text unchanged, offer no actions, and load or save the properties that
 * count as settings. Loading and saving walk those properties through the same helper, so both
 * agree on which ones are stored and under which keys.
 */
#include "extensions/renamer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "extensions/private.h"
#include "util/gobject.h"
#include "util/check.h"
#include "widgets/value-transforms.h"

namespace {

enum { PROP_0, PROP_HELP_URL, PROP_NAME };
enum { CHANGED, LAST_SIGNAL };
guint renamer_signals[LAST_SIGNAL];

// Both strings are owned copies, replaced by the setters and freed in renamer_finalize. help_url
// may stay NULL; a missing name is filled in by renamer_constructed.
struct MorvekxRenamerPrivate {
  gchar *help_url;
  gchar *name;
};

}  // namespace

MORVEK_DEFINE_ABSTRACT_TYPE_WITH_CXX_PRIVATE(MorvekxRenamer, morvekx_renamer, GTK_TYPE_VBOX, MorvekxRenamerPrivate)

namespace {

MorvekxRenamerPrivate *priv_of(MorvekxRenamer *renamer) {
  return static_cast<MorvekxRenamerPrivate *>(morvekx_renamer_get_instance_private(renamer));
}

// "start-offset" -> "StartOffset": the form the settings files have always used.
std::string option_key(const GParamSpec *pspec) {
  std::string key;
  // Starts true so that the first letter is raised as well. In "start-offset" the 's' becomes 'S',
  // the dash is dropped and sets the flag again, and the 'o' after it becomes 'O'.
  bool upper = true;
  for (const gchar *p = g_param_spec_get_name(const_cast<GParamSpec *>(pspec)); *p != '\0'; p++) {
    if (*p == '-') {
      upper = true;
      continue;
    }
    // The ASCII conversion ignores the locale, so a key written under one language setting is
    // found again under another.
    key += upper ? g_ascii_toupper(*p) : *p;
    upper = false;
  }
  return key;
}

// A setting is a property that a subclass declared (never "name", "help-url" or those of the
// widget), that can be both read and set again, and whose value goes to a string and comes back:
// saving anything load cannot read would lose it silently.
bool is_setting(const GParamSpec *pspec) {
  // g_type_is_a also accepts the type itself, so the base class has to be excluded separately.
  // Widget properties fail the second test: "border-width", for one, belongs to GtkContainer, an
  // ancestor and not a descendant.
  if (pspec->owner_type == MORVEKX_TYPE_RENAMER || !g_type_is_a(pspec->owner_type, MORVEKX_TYPE_RENAMER)) return false;
  // Comparing with the full mask requires both the read and the write bit; a plain non-zero test
  // would let a read-only property through. Construct-only properties are left out because load
  // runs on a finished object and could not set them.
  if ((pspec->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE || (pspec->flags & G_PARAM_CONSTRUCT_ONLY) != 0)
    return false;
  // Both directions are needed. GLib by itself turns numbers into strings but not strings into
  // numbers, so the way back depends on the transforms registered in class_init.
  return g_value_type_transformable(pspec->value_type, G_TYPE_STRING) &&
         g_value_type_transformable(G_TYPE_STRING, pspec->value_type);
}

// Calls f with the spec and the settings key of each stored property. The key is a temporary, so f
// must copy it to keep it beyond the call.
template <typename F>
void for_each_setting(MorvekxRenamer *renamer, F &&f) {
  guint n_specs = 0;
  GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(renamer), &n_specs);
  for (guint i = 0; i < n_specs; i++)
    if (is_setting(specs[i])) f(specs[i], option_key(specs[i]));
  // Only the array belongs to the caller; the specs in it remain the class's.
  g_free(specs);
}

void default_load(MorvekxRenamer *renamer, GHashTable *settings) {
  for_each_setting(renamer, [&](GParamSpec *pspec, const std::string &key) {
    const auto *text = static_cast<const gchar *>(g_hash_table_lookup(settings, key.c_str()));
    // A missing key leaves the property at its current value, so settings saved before an option
    // existed still load.
    if (text == nullptr) return;
    GValue src = G_VALUE_INIT, dest = G_VALUE_INIT;
    g_value_init(&src, G_TYPE_STRING);
    // Borrows the text from the table without copying it, so unsetting src does not free it.
    g_value_set_static_string(&src, text);
    g_value_init(&dest, pspec->value_type);
    // Text that cannot be converted is skipped and the property keeps its value. Otherwise the
    // value goes through the subclass's own set_property, with whatever checks and updates that
    // does.
    if (g_value_transform(&src, &dest)) g_object_set_property(G_OBJECT(renamer), pspec->name, &dest);
    g_value_unset(&dest);
    g_value_unset(&src);
  });
}

// The table receives newly allocated keys and values, so it should be created with g_free as the
// destroy function for both. Entries under other keys are left as they are.
void default_save(MorvekxRenamer *renamer, GHashTable *settings) {
  for_each_setting(renamer, [&](GParamSpec *pspec, const std::string &key) {
    GValue value = G_VALUE_INIT, text = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    g_object_get_property(G_OBJECT(renamer), pspec->name, &value);
    g_value_init(&text, G_TYPE_STRING);
    // A NULL string has no text form; leaving the key out keeps the default on the next load.
    if (g_value_transform(&value, &text) && g_value_get_string(&text) != nullptr)
      g_hash_table_replace(settings, g_strdup(key.c_str()), g_value_dup_string(&text));
    g_value_unset(&text);
    g_value_unset(&value);
  });
}

// Returns a copy even though nothing changes, so the result can be freed the same way whichever
// process ran; an override must return an allocated string too.
gchar *default_process(MorvekxRenamer *, MorvekxFileInfo *, const gchar *text, guint) { return g_strdup(text); }

GList *default_get_actions(MorvekxRenamer *, GtkWindow *, GList *) { return nullptr; }

void renamer_constructed(GObject *object) {
  G_OBJECT_CLASS(morvekx_renamer_parent_class)->constructed(object);
  // A subclass that passes no name is shown under its type name.
  MorvekxRenamer *renamer = MORVEKX_RENAMER(object);
  // Construct properties have been applied by now. One that was not passed arrives as its default,
  // NULL, which is how a missing name is recognised here.
  if (priv_of(renamer)->name == nullptr) morvekx_renamer_set_name(renamer, G_OBJECT_TYPE_NAME(object));
}

void renamer_finalize(GObject *object) {
  MorvekxRenamerPrivate *priv = priv_of(MORVEKX_RENAMER(object));
  // g_free accepts NULL, so a renamer without a help URL needs no test.
  g_free(priv->help_url);
  g_free(priv->name);
  G_OBJECT_CLASS(morvekx_renamer_parent_class)->finalize(object);
}

void renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekxRenamer *renamer = MORVEKX_RENAMER(object);
  switch (prop_id) {
    case PROP_HELP_URL:
      g_value_set_string(value, morvekx_renamer_get_help_url(renamer));
      break;
    case PROP_NAME:
      g_value_set_string(value, morvekx_renamer_get_name(renamer));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekxRenamer *renamer = MORVEKX_RENAMER(object);
  switch (prop_id) {
    case PROP_HELP_URL:
      // The string still belongs to the GValue; the setter makes its own copy.
      morvekx_renamer_set_help_url(renamer, g_value_get_string(value));
      break;
    case PROP_NAME:
      morvekx_renamer_set_name(renamer, g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

}  // namespace

static void morvekx_renamer_class_init(MorvekxRenamerClass *klass) {
  // Settings are read back through these; the program's start-up registers them too, but a
  // renamer must load what it saved wherever it runs (tests, a program embedding the library).
  _zub_value_register_string_transforms(FALSE);

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = renamer_constructed;
  object_class->finalize = renamer_finalize;
  object_class->get_property = renamer_get_property;
  object_class->set_property = renamer_set_property;

  // A subclass's class structure starts as a copy of this one, so slots it does not assign keep
  // these defaults. That is why the public functions call them without a NULL test.
  klass->process = default_process;
  klass->load = default_load;
  klass->save = default_save;
  klass->get_actions = default_get_actions;

  g_object_class_install_property(
      object_class, PROP_HELP_URL,
      g_param_spec_string("help-url", "Help URL", "The URL to the documentation of the renamer", nullptr,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // Construct-only, so g_object_set cannot change the name later; morvekx_renamer_set_name still
  // can, and renamer_constructed depends on that.
  g_object_class_install_property(
      object_class, PROP_NAME,
      g_param_spec_string("name", "Name", "The user visible name of the renamer", nullptr,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));

  renamer_signals[CHANGED] = g_signal_new("changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                                          G_STRUCT_OFFSET(MorvekxRenamerClass, changed), nullptr, nullptr,
                                          g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void morvekx_renamer_init(MorvekxRenamer *renamer) {
  gtk_container_set_border_width(GTK_CONTAINER(renamer), 12);
  // Children may differ in height; a homogeneous box would give them all the space of the tallest.
  gtk_box_set_homogeneous(GTK_BOX(renamer), FALSE);
  gtk_box_set_spacing(GTK_BOX(renamer), 6);
}

// clang-format off
// The expressions are written as the critical messages must name them.
gchar *morvekx_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *file, const gchar *text, guint idx) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file), NULL);
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_RENAMER (renamer), NULL);
  MK_RETURN_VAL_IF_FAIL(text != NULL, NULL);
  // The length of -1 means up to the terminating NUL. Text that is not valid UTF-8 yields NULL and
  // never reaches a subclass, so process implementations can use the UTF-8 functions directly.
  MK_RETURN_VAL_IF_FAIL(g_utf8_validate (text, -1, NULL), NULL);
  return MORVEKX_RENAMER_GET_CLASS(renamer)->process(renamer, file, text, idx);
}

void morvekx_renamer_load(MorvekxRenamer *renamer, GHashTable *settings) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_RENAMER (renamer));
  MK_RETURN_IF_FAIL(settings != NULL);
  MORVEKX_RENAMER_GET_CLASS(renamer)->load(renamer, settings);
}

void morvekx_renamer_save(MorvekxRenamer *renamer, GHashTable *settings) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_RENAMER (renamer));
  MK_RETURN_IF_FAIL(settings != NULL);
  MORVEKX_RENAMER_GET_CLASS(renamer)->save(renamer, settings);
}

GList *morvekx_renamer_get_actions(MorvekxRenamer *renamer, GtkWindow *window, GList *files) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_RENAMER (renamer), NULL);
  // A window is optional, so an override of get_actions must cope with NULL. The file list is not
  // checked, as NULL is simply an empty GList.
  MK_RETURN_VAL_IF_FAIL(window == NULL || GTK_IS_WINDOW (window), NULL);
  GList *actions = MORVEKX_RENAMER_GET_CLASS(renamer)->get_actions(renamer, window, files);
  // Ties the actions to the renamer they came from, as renamers are tied to their provider. With
  // the default slot the list is NULL, that is, empty.
  _morvekx_object_list_take_reference(actions, renamer);
  return actions;
}

void morvekx_renamer_changed(MorvekxRenamer *renamer) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_RENAMER (renamer));
  // The signal is run-first: the class's own changed handler runs before the handlers connected to
  // the instance.
  g_signal_emit(renamer, renamer_signals[CHANGED], 0);
}

// The string stays the renamer's own and is valid only until the URL is set again or the renamer
// is finalized.
const gchar *morvekx_renamer_get_help_url(MorvekxRenamer *renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_RENAMER (renamer), NULL);
  return priv_of(renamer)->help_url;
}

void morvekx_renamer_set_help_url(MorvekxRenamer *renamer, const gchar *help_url) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_RENAMER (renamer));
  MorvekxRenamerPrivate *priv = priv_of(renamer);
  // The old string is freed only after the new copy is made, so passing in the pointer that the
  // getter returned works. Freeing first would copy from released memory.
  gchar *old = priv->help_url;
  priv->help_url = g_strdup(help_url);
  g_free(old);
  // Needed for direct calls to this function. When the change comes through g_object_set, GObject
  // merges this with its own notification, so handlers run once.
  g_object_notify(G_OBJECT(renamer), "help-url");
}

const gchar *morvekx_renamer_get_name(MorvekxRenamer *renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_RENAMER (renamer), NULL);
  return priv_of(renamer)->name;
}

void morvekx_renamer_set_name(MorvekxRenamer *renamer, const gchar *name) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_RENAMER (renamer));
  MorvekxRenamerPrivate *priv = priv_of(renamer);
  // Same order as for the help URL: copy first, then free, because name may be the string this
  // renamer already holds.
  gchar *old = priv->name;
  priv->name = g_strdup(name);
  g_free(old);
  g_object_notify(G_OBJECT(renamer), "name");
}
// clang-format on
