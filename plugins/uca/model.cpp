/*
 * Holds the user's custom actions as a flat GtkTreeModel and turns a chosen action plus a list of
 * files into a shell command. The rows are a GList of Item, and a GtkTreeIter carries the list
 * cell plus the model's stamp. Creating the shared instance loads the actions file through the
 * same append and update calls that editing uses, and saving writes all rows to a temporary file
 * that then replaces the old one. Matching first gathers the name and kinds of the selected files,
 * then tests the actions against them and returns tree paths. An iter for such a path goes to the
 * argv builder, which expands the percent codes. The type has to be registered before the shared
 * instance is asked for.
 */
#include "plugins/uca/model.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extensions/plugin-types.h"
#include "extensions/file-info.h"
#include "plugins/uca/actions-file.h"
#include "util/check.h"
#include "util/file-contents.h"
#include "vfs/exec.h"
#include "widgets/compat.h"
#include "util/resource.h"
#include "vfs/extra-resource.h"
#include "vfs/info.h"
#include "vfs/mime-database.h"

namespace {

constexpr const char *kActionsFile = "Morvek/uca.xml";

// One action. It owns its strings and frees them in its destructor, which is why copying is
// disabled: two copies would free the same pointers. An unset text is a null pointer rather than
// an empty string.
struct Item {
  gchar *name = nullptr;
  gchar *description = nullptr;
  gchar *icon = nullptr;
  gchar *command = nullptr;
  // Null-terminated vector made by split_patterns; null only until the row's first update.
  gchar **patterns = nullptr;
  // Derived from the icon by stock_id_of on first request, and dropped by clear() so that a
  // changed icon is registered anew.
  gchar *stock_id = nullptr;
  // Bit mask of MORVEK_UCA_FILE_KIND_ values; 0 fits no file, as is the case for a freshly
  // appended row.
  guint types = 0;
  // Derived from the command in morvek_uca_model_update and not stored in the file: set when the
  // command holds an upper-case code.
  bool multiple_selection = false;

  Item() = default;
  Item(const Item &) = delete;
  Item &operator=(const Item &) = delete;
  ~Item() { clear(); }
  void clear() {
    g_clear_pointer(&name, g_free);
    g_clear_pointer(&description, g_free);
    g_clear_pointer(&icon, g_free);
    g_clear_pointer(&command, g_free);
    g_clear_pointer(&patterns, g_strfreev);
    g_clear_pointer(&stock_id, g_free);
    types = 0;
    multiple_selection = false;
  }
};

GType model_type;
gpointer model_parent_class;
// Holds no reference of its own; a weak pointer resets it to null when the last user lets go of
// the model.
MorvekUcaModel *default_model;

}  // namespace

// GObject allocates this zero-filled and runs no C++ constructor, so the members must stay plain
// data: a std::string or std::vector placed here would be used unconstructed. The zero fill is
// also what makes items and unread_file start as null.
struct _MorvekUcaModel {
  GObject __parent__;

  // Pushed onto GTK's default factories in model_init, so that the stock ids from stock_id_of can
  // be resolved by widgets.
  GtkIconFactory *icon_factory;
  // Of Item *, in row order.
  GList *items;
  // Chosen once in model_init and copied into the iters handed out. Adding or removing rows does
  // not change it, so a match shows which model an iter belongs to, not that its row still exists.
  gint stamp;
  // The user's actions file when it could not be read whole: the next save keeps it aside before
  // replacing it, since the rows after the failure are not in the model.
  gchar *unread_file;
};

namespace {

// Reads the cell without looking at the stamp, so callers compare the stamp first; the iter must
// stand on a row, as a null cell would be dereferenced.
Item *item_of(GtkTreeIter *iter) { return static_cast<Item *>(static_cast<GList *>(iter->user_data)->data); }

gchar *dup_unless_empty(const gchar *text) { return text != nullptr && *text != '\0' ? g_strdup(text) : nullptr; }

// Patterns split at ";" with empty pieces dropped and the rest stripped, so that "*.jpg; " keeps
// an empty pattern (which matches nothing but the empty name).
gchar **split_patterns(const gchar *patterns) {
  // No patterns at all means every name, so an action saved without them still shows up.
  if (patterns == nullptr || *patterns == '\0') patterns = "*";
  // The pieces move into the new array, so only the outer array is freed below, plus the empty
  // strings that are dropped. For example "*.jpg;;*.png" becomes "*.jpg" and "*.png".
  gchar **pieces = g_strsplit(patterns, ";", -1);
  GPtrArray *kept = g_ptr_array_new();
  for (gchar **p = pieces; *p != nullptr; ++p) {
    if (**p == '\0') {
      g_free(*p);
      continue;
    }
    // g_strstrip works in place and returns the same pointer, so the stored piece can still be
    // released by g_strfreev.
    g_ptr_array_add(kept, g_strstrip(*p));
  }
  g_free(pieces);
  g_ptr_array_add(kept, nullptr);
  return reinterpret_cast<gchar **>(g_ptr_array_free(kept, FALSE));
}

// Returns a new string in either case, so callers can free it or hand it over without checking.
gchar *join_patterns(const Item *item) {
  return item->patterns != nullptr ? g_strjoinv(";", item->patterns) : g_strdup("");
}

// Registers the icon with GTK the first time a row's stock id is read and remembers the id in the
// item. While the icon does not exist the result is null and the next call looks again.
const gchar *stock_id_of(MorvekUcaModel *model, Item *item) {
  if (item->stock_id == nullptr && item->icon != nullptr && zub_gtk_icon_exists(item->icon)) {
    GtkIconSource *source = gtk_icon_source_new();
    if (g_path_is_absolute(item->icon))
      gtk_icon_source_set_filename(source, item->icon);
    else
      gtk_icon_source_set_icon_name(source, item->icon);
    GtkIconSet *set = gtk_icon_set_new();
    gtk_icon_set_add_source(set, source);
    gtk_icon_source_free(source);
    // The item's address makes the id unique among live rows. After an update the same id comes
    // back, and adding it to the factory replaces the icon set registered before.
    item->stock_id = g_strdup_printf("morvek-uca-%p", static_cast<void *>(item));
    gtk_icon_factory_add(model->icon_factory, item->stock_id, set);
    gtk_icon_set_unref(set);
  }
  return item->stock_id;
}

/* GtkTreeModel */

GtkTreeModelFlags model_get_flags(GtkTreeModel *) { return GTK_TREE_MODEL_LIST_ONLY; }

gint model_get_n_columns(GtkTreeModel *) { return MORVEK_UCA_MODEL_N_COLUMNS; }

GType model_get_column_type(GtkTreeModel *, gint column) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(column >= 0 && column < MORVEK_UCA_MODEL_N_COLUMNS, G_TYPE_INVALID);
  // clang-format on
  return column == MORVEK_UCA_MODEL_COLUMN_TYPES ? G_TYPE_UINT : G_TYPE_STRING;
}

// Walks the list to the index, so the cost grows with the row number; an index past the end gives
// FALSE and leaves iter untouched.
gboolean model_get_iter(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreePath *path) {
  MorvekUcaModel *model = MORVEK_UCA_MODEL(tree_model);
  if (gtk_tree_path_get_depth(path) < 1) return FALSE;
  const gint index = gtk_tree_path_get_indices(path)[0];
  GList *cell = index >= 0 ? g_list_nth(model->items, guint(index)) : nullptr;
  if (cell == nullptr) return FALSE;
  iter->stamp = model->stamp;
  iter->user_data = cell;
  return TRUE;
}

GtkTreePath *model_get_path(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  MorvekUcaModel *model = MORVEK_UCA_MODEL(tree_model);
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(iter->stamp == model->stamp, nullptr);
  // clang-format on
  const gint index = g_list_position(model->items, static_cast<GList *>(iter->user_data));
  // g_list_position gives -1 for a cell that is not in the list, which becomes a null path.
  return index < 0 ? nullptr : gtk_tree_path_new_from_indices(index, -1);
}

// Most texts are lent to the value without a copy, so a value read here must not be used after the
// row is updated or removed. The joined patterns and the markup are built for the call and handed
// over to the value.
void model_get_value(GtkTreeModel *tree_model, GtkTreeIter *iter, gint column, GValue *value) {
  MorvekUcaModel *model = MORVEK_UCA_MODEL(tree_model);
  // clang-format off
  MK_RETURN_IF_FAIL(iter->stamp == model->stamp);
  MK_RETURN_IF_FAIL(column >= 0 && column < MORVEK_UCA_MODEL_N_COLUMNS);
  // clang-format on
  Item *item = item_of(iter);
  g_value_init(value, model_get_column_type(tree_model, column));
  switch (column) {
    case MORVEK_UCA_MODEL_COLUMN_NAME:
      // A row that was appended but not yet filled has a null name; it reads as an empty string,
      // while the other plain text columns pass null through.
      g_value_set_static_string(value, item->name != nullptr ? item->name : "");
      break;
    case MORVEK_UCA_MODEL_COLUMN_DESCRIPTION:
      g_value_set_static_string(value, item->description);
      break;
    case MORVEK_UCA_MODEL_COLUMN_ICON:
      g_value_set_static_string(value, item->icon);
      break;
    case MORVEK_UCA_MODEL_COLUMN_COMMAND:
      g_value_set_static_string(value, item->command);
      break;
    case MORVEK_UCA_MODEL_COLUMN_PATTERNS:
      g_value_take_string(value, join_patterns(item));
      break;
    case MORVEK_UCA_MODEL_COLUMN_TYPES:
      g_value_set_uint(value, item->types);
      break;
    case MORVEK_UCA_MODEL_COLUMN_STOCK_ID:
      g_value_set_static_string(value, stock_id_of(model, item));
      break;
    case MORVEK_UCA_MODEL_COLUMN_NAME_MARKUP:
      // Name and description are escaped because they are free text: an ampersand or angle bracket
      // in them would otherwise make the markup invalid.
      g_value_take_string(value, g_markup_printf_escaped("<b>%s</b>\n%s", item->name != nullptr ? item->name : "",
                                                         item->description != nullptr ? item->description : ""));
      break;
  }
}

gboolean model_iter_next(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_UCA_IS_MODEL (tree_model), FALSE);
  MK_RETURN_VAL_IF_FAIL(iter->stamp == MORVEK_UCA_MODEL (tree_model)->stamp, FALSE);
  // clang-format on
  iter->user_data = static_cast<GList *>(iter->user_data)->next;
  // After the last row the cell is null, so once this returns FALSE the iter must not be used for
  // reading.
  return iter->user_data != nullptr;
}

gboolean model_iter_nth_child(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  MorvekUcaModel *model = MORVEK_UCA_MODEL(tree_model);
  // Only the invisible root has children in a flat list, so any real parent is refused.
  if (parent != nullptr || n < 0) return FALSE;
  GList *cell = g_list_nth(model->items, guint(n));
  if (cell == nullptr) return FALSE;
  iter->stamp = model->stamp;
  iter->user_data = cell;
  return TRUE;
}

gboolean model_iter_children(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent) {
  return model_iter_nth_child(tree_model, iter, parent, 0);
}

gboolean model_iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

gint model_iter_n_children(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  // A null iter asks about the root, whose children are the rows; a row itself has none.
  return iter == nullptr ? gint(g_list_length(MORVEK_UCA_MODEL(tree_model)->items)) : 0;
}

gboolean model_iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

void tree_model_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<GtkTreeModelIface *>(g_iface);
  iface->get_flags = model_get_flags;
  iface->get_n_columns = model_get_n_columns;
  iface->get_column_type = model_get_column_type;
  iface->get_iter = model_get_iter;
  iface->get_path = model_get_path;
  iface->get_value = model_get_value;
  iface->iter_next = model_iter_next;
  iface->iter_children = model_iter_children;
  iface->iter_has_child = model_iter_has_child;
  iface->iter_n_children = model_iter_n_children;
  iface->iter_nth_child = model_iter_nth_child;
  iface->iter_parent = model_iter_parent;
}

/* Loading */

// Far beyond any list of actions a person writes. The file is read whole into memory, and any
// program may have put something else there: a sparse file of gigabytes took as much memory and
// held up the first window, and a link to a device would be read for ever.
constexpr gsize kMaxActionsFileSize = 16 << 20;

// The whole actions file, if it is a regular file of sane size; a named pipe cannot hold the
// program up either.
bool read_actions_file(const gchar *path, std::string &contents, GError **error) {
  const int errsv = morvek::read_bounded_file(path, kMaxActionsFileSize, contents);
  if (errsv != 0) {
    // EINVAL gets its own message, since the system text for it would tell the user nothing about
    // the file.
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errsv),
                        errsv == EINVAL ? _("Not a regular file") : g_strerror(errsv));
    return false;
  }
  return true;
}

// Runs while the model is being constructed. Rows delivered before a parse failure stay in the
// model, and the path is remembered so that a later save can keep the original.
void load(MorvekUcaModel *model) {
  gchar *path = extra_resource_lookup(YORB_RESOURCE_CONFIG, kActionsFile);
  // No actions file is an ordinary state: the model stays empty and there is nothing to warn
  // about.
  if (path == nullptr) return;
  std::string contents;
  GError *error = nullptr;
  // A null second argument only queries the current message locale and does not change it.
  const char *locale = setlocale(LC_MESSAGES, nullptr);
  const bool ok =
      read_actions_file(path, contents, &error) &&
      morvek::uca::parse_actions(
          contents, locale,
          [model](const morvek::uca::ActionText &action) {
            // Going through append and update gives loaded rows the same treatment as edited ones:
            // empty texts become null, patterns are split and multiple_selection is worked out.
            GtkTreeIter iter;
            morvek_uca_model_append(model, &iter);
            morvek_uca_model_update(model, &iter, action.name.c_str(), action.description.c_str(), action.icon.c_str(),
                                    action.command.c_str(), action.patterns.c_str(), action.types);
          },
          &error);
  if (!ok) {
    g_warning("Failed to load `%s': %s", path, error->message);
    g_error_free(error);
    model->unread_file = g_strdup(path);
  }
  g_free(path);
}

/* Object */

void model_finalize(GObject *object) {
  MorvekUcaModel *model = MORVEK_UCA_MODEL(object);
  // The factory is taken off GTK's default list before our reference goes, undoing what model_init
  // set up.
  gtk_icon_factory_remove_default(model->icon_factory);
  g_object_unref(model->icon_factory);
  for (GList *lp = model->items; lp != nullptr; lp = lp->next) delete static_cast<Item *>(lp->data);
  g_list_free(model->items);
  g_free(model->unread_file);
  G_OBJECT_CLASS(model_parent_class)->finalize(object);
}

void model_class_init(gpointer klass, gpointer) {
  model_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = model_finalize;
}

void model_init(GTypeInstance *instance, gpointer) {
  MorvekUcaModel *model = reinterpret_cast<MorvekUcaModel *>(instance);
  model->icon_factory = gtk_icon_factory_new();
  // The factory and the stamp come before load(), since appending rows copies the stamp into
  // iters.
  gtk_icon_factory_add_default(model->icon_factory);
  model->stamp = gint(g_random_int());
  load(model);
}

/* Matching */

guint kinds_of_type_name(const gchar *type) {
  struct Prefix {
    const char *prefix;
    guint kind;
  };
  static constexpr Prefix kPrefixes[] = {
      {"audio/", MORVEK_UCA_FILE_KIND_AUDIO},
      {"image/", MORVEK_UCA_FILE_KIND_IMAGE},
      {"text/", MORVEK_UCA_FILE_KIND_TEXT},
      {"video/", MORVEK_UCA_FILE_KIND_VIDEO},
  };
  struct Exact {
    const char *type;
    guint kind;
  };
  // Types whose name does not begin with the family they belong to, such as application/xml, which
  // counts as text.
  static constexpr Exact kExact[] = {
      {"inode/directory", MORVEK_UCA_FILE_KIND_DIRECTORIES}, {"application/javascript", MORVEK_UCA_FILE_KIND_TEXT},
      {"application/x-awk", MORVEK_UCA_FILE_KIND_TEXT},      {"application/x-csh", MORVEK_UCA_FILE_KIND_TEXT},
      {"application/xhtml+xml", MORVEK_UCA_FILE_KIND_TEXT},  {"application/xml", MORVEK_UCA_FILE_KIND_TEXT},
      {"application/ogg", MORVEK_UCA_FILE_KIND_AUDIO},
  };
  if (type == nullptr) return 0;
  for (const auto &e : kExact)
    if (strcmp(type, e.type) == 0) return e.kind;
  for (const auto &p : kPrefixes)
    if (g_str_has_prefix(type, p.prefix)) return p.kind;
  return 0;
}

// The result has at least one bit set: a type that nothing recognises, or a missing one, counts as
// OTHER, so an action for other files can still match it.
guint kinds_of(MorvekVfsMimeInfo *info, const gchar *type_name) {
  guint kinds = kinds_of_type_name(type_name);
  // The related types are consulted only when the name itself decides nothing. An application type
  // whose list from the database includes text/plain thus counts as TEXT, and the kinds of several
  // related types add up.
  if (kinds == 0 && info != nullptr) {
    MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
    GList *infos = morvek_vfs_mime_database_get_infos_for_info(database, info);
    for (GList *lp = infos; lp != nullptr; lp = lp->next)
      kinds |= kinds_of_type_name(morvek_vfs_mime_info_get_name(static_cast<MorvekVfsMimeInfo *>(lp->data)));
    morvek_vfs_mime_info_list_free(infos);
    g_object_unref(database);
  }
  return kinds != 0 ? kinds : guint(MORVEK_UCA_FILE_KIND_OTHER);
}

// Collected once per file before the actions are tried, so the type lookups are not repeated for
// each action.
struct FileFacts {
  std::string name;
  guint kinds;
};

// The name and kinds of a file, or FALSE for a file in the trash, where no action applies.
bool facts_of(MorvekxFileInfo *file, FileFacts &facts) {
  MorvekVfsInfo *info = morvekx_file_info_get_vfs_info(file);
  if (info != nullptr) {
    const bool in_trash = morvek_vfs_path_get_scheme(info->path) == MORVEK_VFS_PATH_SCHEME_TRASH;
    if (!in_trash) {
      facts.name = morvek_vfs_path_get_name(info->path);
      facts.kinds = kinds_of(info->mime_info,
                             info->mime_info != nullptr ? morvek_vfs_mime_info_get_name(info->mime_info) : nullptr);
    }
    // The name is copied into facts and the type examined before this, because both are reached
    // through info.
    morvek_vfs_info_unref(info);
    return !in_trash;
  }
  // A file object without a record of its own: its interface still tells scheme, name and type.
  gchar *scheme = morvekx_file_info_get_uri_scheme(file);
  // g_strcmp0 accepts a null scheme, which then counts as not being in the trash.
  const bool in_trash = g_strcmp0(scheme, "trash") == 0;
  g_free(scheme);
  if (in_trash) return false;
  gchar *name = morvekx_file_info_get_name(file);
  facts.name = name != nullptr ? name : "";
  g_free(name);
  gchar *type = morvekx_file_info_get_mime_type(file);
  MorvekVfsMimeInfo *mime_info = nullptr;
  if (type != nullptr) {
    MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
    mime_info = morvek_vfs_mime_database_get_info(database, type);
    g_object_unref(database);
  }
  facts.kinds = kinds_of(mime_info, type);
  if (mime_info != nullptr) morvek_vfs_mime_info_unref(mime_info);
  g_free(type);
  return true;
}

// Every file must share at least one kind with the action and match at least one pattern. With
// kinds IMAGE and TEXT and the pattern "*.jpg", selecting a.jpg and b.txt fails: b.txt has a
// fitting kind but no matching pattern. An empty selection fits, as no file fails a test.
bool item_applies(const Item *item, const std::vector<FileFacts> &files) {
  if (!item->multiple_selection && files.size() > 1) return false;
  for (const FileFacts &file : files) {
    // A file may carry several kinds; a single common bit is enough.
    if ((item->types & file.kinds) == 0) return false;
    bool matched = false;
    for (gchar **p = item->patterns; p != nullptr && *p != nullptr && !matched; ++p)
      matched = g_pattern_match_simple(*p, file.name.c_str());
    if (!matched) return false;
  }
  return true;
}

/* Expansion */

gchar *local_path_of(MorvekxFileInfo *file, GError **error) {
  gchar *uri = morvekx_file_info_get_uri(file);
  gchar *path = g_filename_from_uri(uri, nullptr, error);
  g_free(uri);
  return path;
}

// The values of code for the first file (lower case) or for every file (upper case).
bool values_of(gchar code, GList *files, std::vector<std::string> &values, GError **error) {
  // The case of the code picks the range: for files a and b, "%n" yields only a, while "%N" yields
  // both.
  const bool all = g_ascii_isupper(code);
  const gchar lower = g_ascii_tolower(code);
  for (GList *lp = files; lp != nullptr; lp = all ? lp->next : nullptr) {
    auto *file = static_cast<MorvekxFileInfo *>(lp->data);
    gchar *value = nullptr;
    if (lower == 'f' || lower == 'd') {
      value = local_path_of(file, error);
      // Fails with error set when the file has no local path, as with a remote URI; the codes for
      // URI and name do not need one.
      if (value == nullptr) return false;
      if (lower == 'd') {
        gchar *dir = g_path_get_dirname(value);
        g_free(value);
        value = dir;
      }
    } else if (lower == 'u') {
      value = morvekx_file_info_get_uri(file);
    } else {
      value = morvekx_file_info_get_name(file);
    }
    values.emplace_back(value != nullptr ? value : "");
    g_free(value);
  }
  return true;
}

}  // namespace

GType morvek_uca_model_get_type(void) { return model_type; }

void morvek_uca_model_register_type(MorvekxProviderPlugin *plugin) {
  // Static because it is handed to the type system by address.
  static const GInterfaceInfo tree_model_info = {tree_model_init, nullptr, nullptr};
  model_type = morvekx::register_plugin_class(plugin, G_TYPE_OBJECT, "MorvekUcaModel", sizeof(MorvekUcaModelClass),
                                              model_class_init, sizeof(MorvekUcaModel), model_init);
  morvekx_provider_plugin_add_interface(plugin, model_type, GTK_TYPE_TREE_MODEL, &tree_model_info);
}

// The caller owns one reference in both branches and has to release it.
MorvekUcaModel *morvek_uca_model_get_default(void) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(model_type != G_TYPE_INVALID, nullptr);
  // clang-format on
  if (default_model != nullptr) return MORVEK_UCA_MODEL(g_object_ref(default_model));
  default_model = MORVEK_UCA_MODEL(g_object_new(model_type, nullptr));
  // When the last reference is dropped this clears default_model, so the next call builds a new
  // model and reads the actions file again.
  g_object_add_weak_pointer(G_OBJECT(default_model), reinterpret_cast<gpointer *>(&default_model));
  return default_model;
}

// Returns a newly allocated list of paths in row order, both owned by the caller. Null stands for
// no match, whatever the cause.
GList *morvek_uca_model_match(MorvekUcaModel *uca_model, GList *files) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model), nullptr);
  // clang-format on
  if (uca_model->items == nullptr) return nullptr;
  std::vector<FileFacts> facts;
  for (GList *lp = files; lp != nullptr; lp = lp->next) {
    FileFacts f;
    // A single file in the trash rules out every action for the whole selection.
    if (!facts_of(MORVEKX_FILE_INFO(lp->data), f)) return nullptr;
    facts.push_back(std::move(f));
  }
  GList *paths = nullptr;
  gint index = 0;
  for (GList *lp = uca_model->items; lp != nullptr; lp = lp->next, ++index)
    if (item_applies(static_cast<Item *>(lp->data), facts))
      paths = g_list_prepend(paths, gtk_tree_path_new_from_indices(index, -1));
  // Prepending keeps the building cheap; reversing restores the order the user gave the actions.
  return g_list_reverse(paths);
}

// Adds an empty row at the end and points iter at it. Views hear of the row before it has content,
// so callers follow up with morvek_uca_model_update, which announces the change.
void morvek_uca_model_append(MorvekUcaModel *uca_model, GtkTreeIter *iter) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model));
  MK_RETURN_IF_FAIL(iter != NULL);
  // clang-format on
  uca_model->items = g_list_append(uca_model->items, new Item());
  iter->stamp = uca_model->stamp;
  iter->user_data = g_list_last(uca_model->items);
  GtkTreePath *path = gtk_tree_path_new_from_indices(gint(g_list_length(uca_model->items)) - 1, -1);
  gtk_tree_model_row_inserted(GTK_TREE_MODEL(uca_model), path, iter);
  gtk_tree_path_free(path);
}

// Swaps the contents of two rows while the list cells stay put, so afterwards iter_a stands on the
// action that was at iter_b and the other way round. Both iters must be on rows of this model,
// since their positions are used as indices unchecked.
void morvek_uca_model_exchange(MorvekUcaModel *uca_model, GtkTreeIter *iter_a, GtkTreeIter *iter_b) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model));
  MK_RETURN_IF_FAIL(iter_a->stamp == uca_model->stamp);
  MK_RETURN_IF_FAIL(iter_b->stamp == uca_model->stamp);
  // clang-format on
  auto *a = static_cast<GList *>(iter_a->user_data);
  auto *b = static_cast<GList *>(iter_b->user_data);
  const gint n = gint(g_list_length(uca_model->items));
  std::vector<gint> order(static_cast<size_t>(n));
  for (gint i = 0; i < n; ++i) order[size_t(i)] = i;
  const gint pa = g_list_position(uca_model->items, a);
  const gint pb = g_list_position(uca_model->items, b);
  // GTK expects the old position at each new one: exchanging rows 0 and 2 of three gives 2, 1, 0.
  std::swap(order[size_t(pa)], order[size_t(pb)]);
  std::swap(a->data, b->data);
  // An empty path together with a null iter tells GTK that the top level was reordered.
  GtkTreePath *path = gtk_tree_path_new();
  gtk_tree_model_rows_reordered(GTK_TREE_MODEL(uca_model), path, nullptr, order.data());
  gtk_tree_path_free(path);
}

void morvek_uca_model_remove(MorvekUcaModel *uca_model, GtkTreeIter *iter) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model));
  MK_RETURN_IF_FAIL(iter->stamp == uca_model->stamp);
  // clang-format on
  auto *cell = static_cast<GList *>(iter->user_data);
  // The position has to be taken while the cell is still linked, but the signal goes out only
  // after the removal, as GTK requires. The iter then refers to a freed cell and must not be used
  // again.
  GtkTreePath *path = gtk_tree_path_new_from_indices(g_list_position(uca_model->items, cell), -1);
  delete static_cast<Item *>(cell->data);
  uca_model->items = g_list_delete_link(uca_model->items, cell);
  gtk_tree_model_row_deleted(GTK_TREE_MODEL(uca_model), path);
  gtk_tree_path_free(path);
}

// Replaces the whole row rather than merging, so every field has to be passed. Null and empty
// texts are stored alike, and null or empty patterns become "*".
void morvek_uca_model_update(MorvekUcaModel *uca_model, GtkTreeIter *iter, const gchar *name, const gchar *description,
                             const gchar *icon, const gchar *command, const gchar *patterns, guint types) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model));
  MK_RETURN_IF_FAIL(iter->stamp == uca_model->stamp);
  // clang-format on
  Item *item = item_of(iter);
  // Frees the old strings before the new ones are copied, so the arguments must not point into
  // this same row, as strings borrowed from model_get_value would.
  item->clear();
  item->name = dup_unless_empty(name);
  item->description = dup_unless_empty(description);
  item->icon = dup_unless_empty(icon);
  item->command = dup_unless_empty(command);
  item->types = types;
  item->patterns = split_patterns(patterns);
  if (item->command != nullptr)
    for (const char *code : {"%F", "%D", "%N", "%U"})
      if (strstr(item->command, code) != nullptr) item->multiple_selection = true;
  GtkTreePath *path = gtk_tree_model_get_path(GTK_TREE_MODEL(uca_model), iter);
  gtk_tree_model_row_changed(GTK_TREE_MODEL(uca_model), path, iter);
  gtk_tree_path_free(path);
}

// Builds the arguments for running the action through the shell: /bin/sh, -c and the expanded
// command as one string. On success the caller owns the null-terminated vector; on failure argcp
// and argvp are left untouched.
gboolean morvek_uca_model_parse_argv(MorvekUcaModel *uca_model, GtkTreeIter *iter, GList *files, gint *argcp,
                                     gchar ***argvp, GError **error) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model), FALSE);
  MK_RETURN_VAL_IF_FAIL(iter->stamp == uca_model->stamp, FALSE);
  MK_RETURN_VAL_IF_FAIL(argcp != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(argvp != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  // clang-format on
  const Item *item = item_of(iter);
  // An update with an empty command stores null, so such a row can exist and be chosen, but it
  // cannot be run.
  if (item->command == nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Command not configured"));
    return FALSE;
  }
  // Each value is quoted for the place of the shell line it lands in, so that "%f", "%f" in
  // double quotes and '%f' all hand the command the name as it is.
  morvek::ShellLineBuilder line(morvek::ShellLineBuilder::Kind::SHELL);
  for (const gchar *p = item->command; *p != '\0'; ++p) {
    // A percent sign at the very end has no code after it and is kept as a plain character.
    if (*p != '%' || p[1] == '\0') {
      line.append(*p);
      continue;
    }
    // Steps onto the code letter, so the loop's own increment moves past both characters. A code
    // that is neither a percent sign nor in the list below adds nothing: "a%xb" becomes "ab".
    const gchar code = *++p;
    if (code == '%') {
      line.append('%');
    } else if (strchr("fFuUnNdD", code) != nullptr) {
      std::vector<std::string> values;
      // For /tmp/a.txt, "%d" gives /tmp, "%f" the full path and "%n" the file's name. A value that
      // cannot be obtained or placed stops the expansion, so no partial command is returned.
      if (!values_of(code, files, values, error)) return FALSE;
      if (!line.append_values(values, error)) return FALSE;
    }
  }
  *argcp = 3;
  *argvp = g_new0(gchar *, 4);
  (*argvp)[0] = g_strdup("/bin/sh");
  (*argvp)[1] = g_strdup("-c");
  (*argvp)[2] = g_strdup(line.line().c_str());
  return TRUE;
}

namespace {

void set_error_from_errno(GError **error, int errsv) {
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errsv), g_strerror(errsv));
}

// The whole text into fd, flushed to the disk and closed; every step is checked, since a short
// write or a failed close must not be renamed over the user's actions.
bool write_all(int fd, const std::string &text, GError **error) {
  // On success the stream owns fd and fclose closes it; if fdopen fails, fd is closed here. Either
  // way the caller must not close it again.
  FILE *stream = fdopen(fd, "w");
  if (stream == nullptr) {
    const int errsv = errno;
    close(fd);
    set_error_from_errno(error, errsv);
    return false;
  }
  bool ok =
      fwrite(text.data(), 1, text.size(), stream) == text.size() && fflush(stream) == 0 && fsync(fileno(stream)) == 0;
  // Saved at once because fclose may overwrite errno, and the first failure is the one worth
  // reporting.
  int errsv = errno;
  // The stream is closed even after a failed write, but an error from closing counts only if all
  // went well until then.
  if (fclose(stream) != 0 && ok) {
    ok = false;
    errsv = errno;
  }
  // A failed step may leave errno at 0, and the error still needs a meaningful code.
  if (!ok) set_error_from_errno(error, errsv != 0 ? errsv : EIO);
  return ok;
}

// Keeps the actions file that could not be read whole as "<file>.bak" before it is replaced.
bool keep_unread_file(const gchar *target, GError **error) {
  std::string backup = std::string(target) + ".bak";
  // link() refuses an existing name, so an older backup has to go first; that there is none is
  // fine.
  if (g_unlink(backup.c_str()) != 0 && errno != ENOENT) {
    set_error_from_errno(error, errno);
    return false;
  }
  // A hard link keeps the old contents under the new name, because the later rename only replaces
  // the directory entry of the target. Where linking fails, the contents are copied instead,
  // within the size limit used for loading.
  if (link(target, backup.c_str()) == 0) return true;
  std::string contents;
  return read_actions_file(target, contents, error) &&
         g_file_set_contents(backup.c_str(), contents.data(), gssize(contents.size()), error);
}

}  // namespace

// Writes all rows in their current order. On failure error is set, the temporary file is removed
// and the existing actions file keeps its contents.
gboolean morvek_uca_model_save(MorvekUcaModel *uca_model, GError **error) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  // clang-format on
  gchar *target = yorb_resource_save_location(YORB_RESOURCE_CONFIG, kActionsFile, TRUE);
  if (target == nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, _("Failed to determine save location for uca.xml"));
    return FALSE;
  }

  std::vector<morvek::uca::ActionText> actions;
  for (GList *lp = uca_model->items; lp != nullptr; lp = lp->next) {
    const Item *item = static_cast<const Item *>(lp->data);
    gchar *patterns = join_patterns(item);
    // Unset texts are written as empty strings, and update turns them back into null on the next
    // load.
    actions.push_back({item->name != nullptr ? item->name : "", item->description != nullptr ? item->description : "",
                       item->icon != nullptr ? item->icon : "", item->command != nullptr ? item->command : "", patterns,
                       item->types});
    g_free(patterns);
  }

  // The temporary file sits beside the target, hence on the same file system, so the rename can
  // replace the old file in one step. g_mkstemp fills in the X characters in place, and temp then
  // holds the real name.
  std::string temp = std::string(target) + ".XXXXXX";
  bool ok = false;
  const int fd = g_mkstemp(temp.data());
  if (fd < 0) {
    set_error_from_errno(error, errno);
  } else if (write_all(fd, morvek::uca::format_actions(actions), error)) {
    // The copy is needed only if the unreadable file is the very one about to be replaced; the
    // file that was loaded may have been found in another configuration directory.
    const bool keep = uca_model->unread_file != nullptr && strcmp(uca_model->unread_file, target) == 0 &&
                      g_file_test(target, G_FILE_TEST_EXISTS);
    if (keep && !keep_unread_file(target, error)) {
      // Without a copy of the unread part the old file stays as it is.
    } else if (g_rename(temp.c_str(), target) != 0) {
      set_error_from_errno(error, errno);
    } else {
      if (keep) g_warning("The actions file `%s' could not be read whole; it was kept as `%s.bak'", target, target);
      // From now on the file on disk matches the model, so later saves must not replace the backup
      // with it.
      g_clear_pointer(&uca_model->unread_file, g_free);
      ok = true;
    }
  }
  // A negative fd means no temporary file was created, so there is nothing to remove.
  if (!ok && fd >= 0) g_unlink(temp.c_str());
  g_free(target);
  return ok;
}
