/*
 * Presents an icon theme's names to GTK tree views as a flat, sorted list of rows. A model hangs
 * on its theme object as plain data and is handed out with a new reference, so callers with the
 * same theme share it. fill lists the names, gives each a context and inserts the rows one by one;
 * it runs at creation and again on the theme's "changed" signal. Iters carry the model's stamp and
 * a pointer to a list node, so a refill invalidates those held from before. Display names are
 * looked up late, when that column is read.
 */
#include "widgets/icon-chooser-model.h"

#include <cstring>

#include "util/check.h"
#include "widgets/compat.h"

struct _ZubIconChooserModel {
  GObject __parent__;
  // Copied into iters and compared in get_path, get_value and iter_next; it keeps its value for
  // the model's whole life.
  gint stamp;
  // An owned reference, set right after construction; finalize allows for it still being null.
  GtkIconTheme *icon_theme;
  // Owned Items in row order. An iter stores the address of a node, so a node must stay in place
  // as long as its row exists.
  GList *items;
};

struct _ZubIconChooserModelClass {
  GObjectClass __parent__;
};

namespace {

constexpr const char *kDataKey = "zub-icon-chooser-default-model";

// In the order of ZubIconChooserContext.
constexpr const char *kContexts[] = {"Actions", "Animations",    "Applications", "Categories", "Devices", "Emblems",
                                     "Emotes",  "International", "MimeTypes",    "Places",     "Status"};
// Stops the build when the enum and this table differ in length, since fill stores table positions
// as context values.
static_assert(G_N_ELEMENTS(kContexts) == ZUB_ICON_CHOOSER_CONTEXT_OTHER);

// One row. icon_name is owned; display_name is either the same pointer or a separate allocation,
// and the two states are told apart by comparing the pointers.
struct Item {
  guint context;
  gchar *icon_name;
  gchar *display_name;  // the icon name itself until looked up
};

// The display name is freed just when it is a separate string; without the test, an item that was
// never looked up would have its name freed twice.
void item_free(gpointer data) {
  auto *item = static_cast<Item *>(data);
  if (item->display_name != item->icon_name) g_free(item->display_name);
  g_free(item->icon_name);
  g_slice_free(Item, item);
}

// Must order names exactly as compare_names does, because fill walks the items and a context's
// names side by side.
gint compare_items(gconstpointer a, gconstpointer b) {
  return g_ascii_strcasecmp(static_cast<const Item *>(a)->icon_name, static_cast<const Item *>(b)->icon_name);
}

gint compare_names(gconstpointer a, gconstpointer b) {
  return g_ascii_strcasecmp(static_cast<const gchar *>(a), static_cast<const gchar *>(b));
}

void model_tree_model_init(GtkTreeModelIface *iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(ZubIconChooserModel, zub_icon_chooser_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, model_tree_model_init))

namespace {

// Empties the list from the head with one signal per row, so the deleted row is at index 0 each
// time. A node is unlinked before its signal, and a listener that reads the model finds the row
// already gone.
void clear_items(ZubIconChooserModel *model) {
  GtkTreePath *path = gtk_tree_path_new_from_indices(0, -1);
  while (model->items != nullptr) {
    GList *first = model->items;
    model->items = g_list_remove_link(model->items, first);
    item_free(first->data);
    g_list_free_1(first);
    gtk_tree_model_row_deleted(GTK_TREE_MODEL(model), path);
  }
  gtk_tree_path_free(path);
}

void fill(ZubIconChooserModel *model) {
  clear_items(model);

  // The new rows get their contexts in a private list first, so a listener to row-inserted already
  // reads the final context.
  GList *items = nullptr;
  GList *names = gtk_icon_theme_list_icons(model->icon_theme, nullptr);
  for (GList *l = names; l != nullptr; l = l->next) {
    Item *item = g_slice_new0(Item);
    item->context = ZUB_ICON_CHOOSER_CONTEXT_OTHER;
    // The item takes over the string from the theme's list, which is why just the list nodes are
    // freed after the loop.
    item->icon_name = static_cast<gchar *>(l->data);
    item->display_name = item->icon_name;
    items = g_list_prepend(items, item);
  }
  g_list_free(names);
  items = g_list_sort(items, compare_items);

  // Both lists are sorted, so one forward pass per context is enough. With items apple, Bell, cat
  // and the context name Bell, the walk passes apple, matches Bell, sets its context and ends
  // because no name is left. A later matching context overwrites an earlier one, and an item
  // without a match stays OTHER.
  for (guint context = 0; context < G_N_ELEMENTS(kContexts); ++context) {
    GList *context_names = gtk_icon_theme_list_icons(model->icon_theme, kContexts[context]);
    context_names = g_list_sort(context_names, compare_names);
    GList *next = context_names;
    for (GList *l = items; l != nullptr && next != nullptr; l = l->next) {
      auto *item = static_cast<Item *>(l->data);
      // Names that sort alike but differ in case may come in either order; skipping what sorts
      // before the item keeps the walk from stalling on one of them.
      while (next != nullptr && compare_names(next->data, item->icon_name) < 0 &&
             std::strcmp(static_cast<const gchar *>(next->data), item->icon_name) != 0)
        next = next->next;
      if (next != nullptr && std::strcmp(static_cast<const gchar *>(next->data), item->icon_name) == 0) {
        item->context = context;
        next = next->next;
      }
    }
    // No item took these strings over, so they go together with their nodes; the walk moved next
    // and left context_names at the head for this.
    g_list_free_full(context_names, g_free);
  }

  // Inserted from the last to the first at the head, each announced as row 0.
  GtkTreePath *path = gtk_tree_path_new_from_indices(0, -1);
  for (GList *l = g_list_last(items); l != nullptr;) {
    // Saved first, because unlinking clears the node's own prev pointer. For a, b, c the model
    // holds c, then b c, then a b c, so the sorted order survives.
    GList *prev = l->prev;
    items = g_list_remove_link(items, l);
    model->items = g_list_concat(l, model->items);
    GtkTreeIter iter;
    iter.stamp = model->stamp;
    iter.user_data = model->items;
    gtk_tree_model_row_inserted(GTK_TREE_MODEL(model), path, &iter);
    l = prev;
  }
  gtk_tree_path_free(path);
}

void theme_changed(GtkIconTheme *, ZubIconChooserModel *model) { fill(model); }

void model_finalize(GObject *object) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(object);
  if (model->icon_theme != nullptr) {
    // The handler holds a bare model pointer, so it must be disconnected before the model's memory
    // goes; the theme may live on.
    g_signal_handlers_disconnect_by_func(model->icon_theme, reinterpret_cast<gpointer>(theme_changed), model);
    // Otherwise the next request for this theme would return a pointer to the freed model.
    g_object_set_data(G_OBJECT(model->icon_theme), kDataKey, nullptr);
    g_object_unref(model->icon_theme);
  }
  // Frees the rows without signals, unlike clear_items, as an object being finalized must not emit
  // any.
  g_list_free_full(model->items, item_free);
  G_OBJECT_CLASS(zub_icon_chooser_model_parent_class)->finalize(object);
}

// Tree model interface.

GtkTreeModelFlags model_get_flags(GtkTreeModel *) {
  // Iters persist because a node keeps its address until its row is deleted, whatever is inserted
  // around it, and the stamp stays fixed.
  return static_cast<GtkTreeModelFlags>(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}

gint model_get_n_columns(GtkTreeModel *) { return ZUB_ICON_CHOOSER_MODEL_N_COLUMNS; }

GType model_get_column_type(GtkTreeModel *, gint column) {
  switch (column) {
    case ZUB_ICON_CHOOSER_MODEL_COLUMN_CONTEXT:
      return G_TYPE_UINT;
    case ZUB_ICON_CHOOSER_MODEL_COLUMN_ICON_NAME:
    case ZUB_ICON_CHOOSER_MODEL_COLUMN_DISPLAY_NAME:
      return G_TYPE_STRING;
    default:
      return G_TYPE_INVALID;
  }
}

// Common last step of the handlers that hand out an iter: a null node, such as one past the end,
// gives false and leaves iter untouched.
bool set_iter(ZubIconChooserModel *model, GtkTreeIter *iter, GList *node) {
  if (node == nullptr) return false;
  iter->stamp = model->stamp;
  iter->user_data = node;
  return true;
}

gboolean model_get_iter(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreePath *path) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(tree_model);
  // Rows exist at the top level alone, so a deeper path such as 3:0 names nothing.
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  const gint index = gtk_tree_path_get_indices(path)[0];
  return index >= 0 && set_iter(model, iter, g_list_nth(model->items, static_cast<guint>(index)));
}

GtkTreePath *model_get_path(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(tree_model);
  MK_RETURN_VAL_IF_FAIL(iter->stamp == model->stamp, nullptr);
  // A linear search; a node that is not in the list gives -1 and so a null path.
  const gint index = g_list_position(model->items, static_cast<GList *>(iter->user_data));
  if (index < 0) return nullptr;
  return gtk_tree_path_new_from_indices(index, -1);
}

void model_get_value(GtkTreeModel *tree_model, GtkTreeIter *iter, gint column, GValue *value) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(tree_model);
  MK_RETURN_IF_FAIL(iter->stamp == model->stamp);
  auto *item = static_cast<Item *>(static_cast<GList *>(iter->user_data)->data);
  switch (column) {
    case ZUB_ICON_CHOOSER_MODEL_COLUMN_CONTEXT:
      g_value_init(value, G_TYPE_UINT);
      g_value_set_uint(value, item->context);
      break;
    case ZUB_ICON_CHOOSER_MODEL_COLUMN_ICON_NAME:
      g_value_init(value, G_TYPE_STRING);
      // The value borrows the item's string, so whoever keeps it beyond the row's removal needs a
      // copy.
      g_value_set_static_string(value, item->icon_name);
      break;
    case ZUB_ICON_CHOOSER_MODEL_COLUMN_DISPLAY_NAME:
      // Equal pointers mean that no display name is stored yet. After one is stored the theme is
      // not asked again; when none is found, the icon name is shown and the next read tries again.
      if (item->display_name == item->icon_name) {
        // Looked up once: the theme reads the icon's .icon file for it.
        if (GtkIconInfo *info = gtk_icon_theme_lookup_icon(model->icon_theme, item->icon_name, 48,
                                                           static_cast<GtkIconLookupFlags>(0))) {
          const gchar *display_name = gtk_icon_info_get_display_name(info);
          if (display_name != nullptr) item->display_name = g_strdup(display_name);
          gtk_icon_info_free(info);
        }
      }
      g_value_init(value, G_TYPE_STRING);
      g_value_set_static_string(value, item->display_name);
      break;
    default:
      g_assert_not_reached();
  }
}

gboolean model_iter_next(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(tree_model);
  MK_RETURN_VAL_IF_FAIL(iter->stamp == model->stamp, FALSE);
  return set_iter(model, iter, static_cast<GList *>(iter->user_data)->next);
}

gboolean model_iter_children(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(tree_model);
  // A null parent stands for the invisible root, whose children are the rows; a row itself has no
  // children.
  return parent == nullptr && set_iter(model, iter, model->items);
}

gboolean model_iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

gint model_iter_n_children(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(tree_model);
  return iter == nullptr ? static_cast<gint>(g_list_length(model->items)) : 0;
}

gboolean model_iter_nth_child(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  auto *model = ZUB_ICON_CHOOSER_MODEL(tree_model);
  return parent == nullptr && n >= 0 && set_iter(model, iter, g_list_nth(model->items, static_cast<guint>(n)));
}

gboolean model_iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

void model_tree_model_init(GtkTreeModelIface *iface) {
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

}  // namespace

static void zub_icon_chooser_model_class_init(ZubIconChooserModelClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = model_finalize;
}

static void zub_icon_chooser_model_init(ZubIconChooserModel *model) {
  // A random stamp makes it unlikely that one model accepts another's iters.
  model->stamp = static_cast<gint>(g_random_int());
}

ZubIconChooserModel *zub_icon_chooser_model_get_for_icon_theme(GtkIconTheme *icon_theme) {
  // The precondition message quotes the expression as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GTK_IS_ICON_THEME (icon_theme), nullptr);
  // clang-format on
  auto *model = static_cast<ZubIconChooserModel *>(g_object_get_data(G_OBJECT(icon_theme), kDataKey));
  // The slot holds an uncounted pointer, so the caller's reference is added here; for a new model
  // the caller gets the one from g_object_new.
  if (model != nullptr) return ZUB_ICON_CHOOSER_MODEL(g_object_ref(model));

  model = ZUB_ICON_CHOOSER_MODEL(g_object_new(ZUB_TYPE_ICON_CHOOSER_MODEL, nullptr));
  // The model keeps the theme alive but not the other way round, which avoids a reference cycle.
  model->icon_theme = GTK_ICON_THEME(g_object_ref(icon_theme));
  // No reference: the model's finalization ends the sharing.
  g_object_set_data(G_OBJECT(icon_theme), kDataKey, model);
  fill(model);
  g_signal_connect(icon_theme, "changed", G_CALLBACK(theme_changed), model);
  return model;
}

ZubIconChooserModel *zub_icon_chooser_model_get_for_widget(GtkWidget *widget) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WIDGET (widget), nullptr);
  // clang-format on
  return zub_icon_chooser_model_get_for_icon_theme(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget)));
}

// Searches from the head by exact, case-sensitive match, although the list is sorted without
// regard to case; iter is left untouched on FALSE.
gboolean zub_icon_chooser_model_get_iter_for_icon_name(ZubIconChooserModel *model, GtkTreeIter *iter,
                                                       const gchar *icon_name) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_CHOOSER_MODEL (model), FALSE);
  MK_RETURN_VAL_IF_FAIL(iter != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(icon_name != NULL, FALSE);
  // clang-format on
  for (GList *l = model->items; l != nullptr; l = l->next)
    if (std::strcmp(static_cast<Item *>(l->data)->icon_name, icon_name) == 0) return set_iter(model, iter, l);
  return FALSE;
}
