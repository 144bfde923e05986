/*
 * Presents the details view's columns as a flat GtkTreeModel, one row per column, and keeps their
 * order, visibility and widths in step with three comma-separated strings in the preferences. The
 * loaders parse these strings when the model is made and again when a setting changes elsewhere.
 * The setters change the arrays and write the string back through store, which mutes the model's
 * own handler. Rows and columns are different numbers: order leads from row to column, while
 * visible and width are indexed by column. One shared instance lives as long as somebody holds a
 * reference.
 */
#include "browser/column-model.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "browser/preferences.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"

namespace {

// The number of rows and the length of each array below. Column numbers from kN up are refused
// before they index anything.
constexpr gint kN = MORVEK_N_VISIBLE_COLUMNS;
constexpr gint kDefaultWidth = 50;
constexpr gint kDefaultNameWidth = 200;

// These names also stand in the "notify::" strings in morvek_column_model_init; both places have
// to change together.
constexpr const gchar *kOrderKey = "last-details-view-column-order";
constexpr const gchar *kVisibleKey = "last-details-view-visible-columns";
constexpr const gchar *kWidthsKey = "last-details-view-column-widths";

enum { COLUMNS_CHANGED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

// Holds no reference; a weak pointer sets it back to null when the shared model goes away.
MorvekColumnModel *default_model;

// Iterators carry nothing but the row; the stamp tells ours from a stranger's.
constexpr gint kStamp = 0x4d434d31;

struct MorvekColumnModelPrivate {
  morvek::RefPtr<MorvekPreferences> preferences;
  // From row to column. Holds each column exactly once, because it starts as 0, 1, 2 and so on and
  // is changed by swaps alone.
  std::array<MorvekColumn, kN> order{};
  // Indexed by column, not by row, as is width.
  std::array<bool, kN> visible{};
  std::array<gint, kN> width{};
  // The handler ids let store block just the handler of the setting it writes, and let finalize
  // disconnect all three.
  gulong order_handler = 0;
  gulong visible_handler = 0;
  gulong widths_handler = 0;
};

// The column that text names, or -1 when it names none the details view shows.
gint column_from_name(const gchar *text) {
  auto *klass = static_cast<GEnumClass *>(g_type_class_ref(MORVEK_TYPE_COLUMN));
  // The text has to equal the enum's full value name. Blanks count: splitting "A, B" at the comma
  // gives "A" and " B", and the second is not found even if B is a name.
  GEnumValue *value = g_enum_get_value_by_name(klass, text);
  // The range check lets callers use the result as an index into the arrays.
  gint column = value && value->value >= 0 && value->value < kN ? value->value : -1;
  g_type_class_unref(klass);
  return column;
}

// Gives the spelling that column_from_name reads back, not the nick shown to the user. The string
// belongs to the enum class and must not be freed.
const gchar *column_value_name(gint column) {
  auto *klass = static_cast<GEnumClass *>(g_type_class_ref(MORVEK_TYPE_COLUMN));
  GEnumValue *value = g_enum_get_value(klass, column);
  const gchar *name = value ? value->value_name : "";
  g_type_class_unref(klass);
  return name;
}

// g_object_get hands out a copy that has to be freed; a null string becomes an empty one, which
// the loaders can split.
std::string get_string(MorvekPreferences *preferences, const gchar *key) {
  gchar *text = nullptr;
  g_object_get(preferences, key, &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

}  // namespace

static void morvek_column_model_tree_model_init(GtkTreeModelIface *iface);

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekColumnModel, morvek_column_model, G_TYPE_OBJECT, MorvekColumnModelPrivate, G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, morvek_column_model_tree_model_init))

static MorvekColumnModelPrivate *priv(MorvekColumnModel *model) {
  return static_cast<MorvekColumnModelPrivate *>(morvek_column_model_get_instance_private(model));
}

// Starts from the default order and swaps each named column into its row, so the result stays
// complete whatever the text holds. With columns 2 and 0 named, 0 1 2 becomes 2 1 0 and then 2 0
// 1. Columns the text leaves out end up in the remaining rows.
static void load_order(MorvekColumnModel *model) {
  auto *p = priv(model);
  for (gint r = 0; r < kN; r++) p->order[r] = MorvekColumn(r);
  const std::string text = get_string(p->preferences.get(), kOrderKey);
  gchar **parts = g_strsplit(text.c_str(), ",", -1);
  // Only the first ten parts have a row to go to; a longer text must not write past the order.
  for (gint k = 0; parts[k] && k < kN; k++) {
    const gint column = column_from_name(parts[k]);
    // An unknown name leaves row k as it is but still uses up its place; the next name goes to row
    // k + 1.
    if (column < 0 || p->order[k] == column) continue;
    for (gint r = 0; r < kN; r++)
      if (p->order[r] == column) {
        std::swap(p->order[r], p->order[k]);
        break;
      }
  }
  g_strfreev(parts);
}

// Columns the text does not name are hidden, and unknown names are skipped. The order of the names
// does not matter, nor do repeats.
static void load_visible(MorvekColumnModel *model) {
  auto *p = priv(model);
  p->visible.fill(false);
  const std::string text = get_string(p->preferences.get(), kVisibleKey);
  gchar **parts = g_strsplit(text.c_str(), ",", -1);
  for (gint k = 0; parts[k]; k++) {
    const gint column = column_from_name(parts[k]);
    if (column >= 0) p->visible[column] = true;
  }
  g_strfreev(parts);
  // Set last, so that the name column shows even when the setting is empty or omits it.
  p->visible[MORVEK_COLUMN_NAME] = true;
}

// The k-th number belongs to column k, whichever row shows that column. Columns beyond the end of
// the text keep their defaults.
static void load_widths(MorvekColumnModel *model) {
  auto *p = priv(model);
  p->width.fill(kDefaultWidth);
  p->width[MORVEK_COLUMN_NAME] = kDefaultNameWidth;
  const std::string text = get_string(p->preferences.get(), kWidthsKey);
  if (text.empty()) return;
  gchar **parts = g_strsplit(text.c_str(), ",", -1);
  for (gint k = 0; parts[k] && k < kN; k++) {
    const gint64 width = g_ascii_strtoll(parts[k], nullptr, 10);
    // A negative number keeps the default, text that is no number gives 0, and a number too large
    // for gint becomes G_MAXINT. "-5,80" leaves column 0 at its default and sets column 1 to 80.
    if (width >= 0) p->width[k] = gint(std::min<gint64>(width, G_MAXINT));
  }
  g_strfreev(parts);
}

// A reload does not record which rows differ, so each one is reported. The number of rows is
// fixed, so no row is ever inserted or deleted.
static void emit_all_rows_changed(MorvekColumnModel *model) {
  for (gint r = 0; r < kN; r++) {
    GtkTreeIter iter = {kStamp, GINT_TO_POINTER(r), nullptr, nullptr};
    GtkTreePath *path = gtk_tree_path_new_from_indices(r, -1);
    gtk_tree_model_row_changed(GTK_TREE_MODEL(model), path, &iter);
    gtk_tree_path_free(path);
  }
}

// Runs when the setting is changed by something other than this model's store. The array is
// renewed before the signals, so that their handlers read the new order.
static void order_notified(MorvekPreferences *, GParamSpec *, MorvekColumnModel *model) {
  load_order(model);
  emit_all_rows_changed(model);
  g_signal_emit(model, signals[COLUMNS_CHANGED], 0);
}

static void visible_notified(MorvekPreferences *, GParamSpec *, MorvekColumnModel *model) {
  load_visible(model);
  emit_all_rows_changed(model);
  g_signal_emit(model, signals[COLUMNS_CHANGED], 0);
}

// Sends no signal, since widths are not part of the rows; a listener has to ask for the new width.
static void widths_notified(MorvekPreferences *, GParamSpec *, MorvekColumnModel *model) { load_widths(model); }

// Writes a setting without reloading the model from what it has just written.
static void store(MorvekColumnModel *model, const gchar *key, gulong handler, const std::string &text) {
  auto *p = priv(model);
  // handler has to belong to key, or the write would come back as a reload. Other listeners of the
  // preferences are still told.
  g_signal_handler_block(p->preferences.get(), handler);
  g_object_set(p->preferences.get(), key, text.c_str(), nullptr);
  g_signal_handler_unblock(p->preferences.get(), handler);
}

// The loaders read from the preferences, so these are set first. The handlers are connected after
// the first load, and their ids are kept for store and finalize.
static void morvek_column_model_init(MorvekColumnModel *model) {
  auto *p = priv(model);
  p->preferences = morvek::RefPtr<MorvekPreferences>::adopt(morvek_preferences_get_default());
  load_order(model);
  load_visible(model);
  load_widths(model);
  p->order_handler = g_signal_connect(p->preferences.get(), "notify::last-details-view-column-order",
                                      G_CALLBACK(order_notified), model);
  p->visible_handler = g_signal_connect(p->preferences.get(), "notify::last-details-view-visible-columns",
                                        G_CALLBACK(visible_notified), model);
  p->widths_handler = g_signal_connect(p->preferences.get(), "notify::last-details-view-column-widths",
                                       G_CALLBACK(widths_notified), model);
}

// The preferences can outlive the model, and the handlers carry a bare pointer to it, so they have
// to be disconnected before it goes.
static void morvek_column_model_finalize(GObject *object) {
  auto *p = priv(MORVEK_COLUMN_MODEL(object));
  g_signal_handler_disconnect(p->preferences.get(), p->order_handler);
  g_signal_handler_disconnect(p->preferences.get(), p->visible_handler);
  g_signal_handler_disconnect(p->preferences.get(), p->widths_handler);
  G_OBJECT_CLASS(morvek_column_model_parent_class)->finalize(object);
}

static void morvek_column_model_class_init(MorvekColumnModelClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_column_model_finalize;
  signals[COLUMNS_CHANGED] = g_signal_new("columns-changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                          G_STRUCT_OFFSET(MorvekColumnModelClass, columns_changed), nullptr, nullptr,
                                          g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

// Tree model.

static gint row_of(GtkTreeIter *iter) { return GPOINTER_TO_INT(iter->user_data); }

// Refuses null, an iterator with another stamp, and one that iter_next has taken past the last
// row.
static gboolean valid_iter(GtkTreeIter *iter) {
  return iter && iter->stamp == kStamp && row_of(iter) >= 0 && row_of(iter) < kN;
}

static GtkTreeModelFlags get_flags(GtkTreeModel *) { return GTK_TREE_MODEL_LIST_ONLY; }

static gint get_n_columns(GtkTreeModel *) { return MORVEK_COLUMN_MODEL_N_COLUMNS; }

static GType get_column_type(GtkTreeModel *, gint column) {
  switch (column) {
    case MORVEK_COLUMN_MODEL_COLUMN_NAME:
      return G_TYPE_STRING;
    case MORVEK_COLUMN_MODEL_COLUMN_MUTABLE:
    case MORVEK_COLUMN_MODEL_COLUMN_VISIBLE:
      return G_TYPE_BOOLEAN;
    default:
      return G_TYPE_INVALID;
  }
}

// Depth 1 means a top-level row; an empty path or a deeper one names none here. On failure iter is
// left untouched.
static gboolean get_iter(GtkTreeModel *, GtkTreeIter *iter, GtkTreePath *path) {
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  const gint row = gtk_tree_path_get_indices(path)[0];
  if (row < 0 || row >= kN) return FALSE;
  iter->stamp = kStamp;
  iter->user_data = GINT_TO_POINTER(row);
  return TRUE;
}

static GtkTreePath *get_path(GtkTreeModel *, GtkTreeIter *iter) {
  MK_RETURN_VAL_IF_FAIL(valid_iter(iter), nullptr);
  return gtk_tree_path_new_from_indices(row_of(iter), -1);
}

static void get_value(GtkTreeModel *tree_model, GtkTreeIter *iter, gint column, GValue *value) {
  auto *model = MORVEK_COLUMN_MODEL(tree_model);
  MK_RETURN_IF_FAIL(valid_iter(iter));
  MK_RETURN_IF_FAIL(column >= 0 && column < MORVEK_COLUMN_MODEL_N_COLUMNS);
  // From here the column counts, not the row: if order begins 2, 0, 1, then row 0 shows column 2,
  // and its visibility is visible[2].
  const MorvekColumn shown = priv(model)->order[row_of(iter)];
  g_value_init(value, get_column_type(tree_model, column));
  switch (column) {
    case MORVEK_COLUMN_MODEL_COLUMN_NAME:
      // Lends the string to the value without a copy, so it must outlive the value.
      g_value_set_static_string(value, morvek_column_model_get_column_name(model, shown));
      break;
    case MORVEK_COLUMN_MODEL_COLUMN_MUTABLE:
      // The name column is the one that morvek_column_model_set_column_visible refuses to change.
      g_value_set_boolean(value, shown != MORVEK_COLUMN_NAME);
      break;
    case MORVEK_COLUMN_MODEL_COLUMN_VISIBLE:
      g_value_set_boolean(value, priv(model)->visible[shown]);
      break;
  }
}

static gboolean iter_next(GtkTreeModel *, GtkTreeIter *iter) {
  MK_RETURN_VAL_IF_FAIL(valid_iter(iter), FALSE);
  const gint next = row_of(iter) + 1;
  iter->user_data = GINT_TO_POINTER(next);
  if (next < kN) return TRUE;
  // Past the last row the stamp is cleared, so that valid_iter refuses the iterator if it is used
  // again.
  iter->stamp = 0;
  return FALSE;
}

// A null parent stands for the top level, the one level that has rows.
static gboolean iter_nth_child(GtkTreeModel *, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  if (parent || n < 0 || n >= kN) return FALSE;
  iter->stamp = kStamp;
  iter->user_data = GINT_TO_POINTER(n);
  return TRUE;
}

static gboolean iter_children(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent) {
  return iter_nth_child(model, iter, parent, 0);
}

static gboolean iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

// A null iter asks for the number of top-level rows; a row itself has no children.
static gint iter_n_children(GtkTreeModel *, GtkTreeIter *iter) { return iter ? 0 : kN; }

static gboolean iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

static void morvek_column_model_tree_model_init(GtkTreeModelIface *iface) {
  iface->get_flags = get_flags;
  iface->get_n_columns = get_n_columns;
  iface->get_column_type = get_column_type;
  iface->get_iter = get_iter;
  iface->get_path = get_path;
  iface->get_value = get_value;
  iface->iter_next = iter_next;
  iface->iter_children = iter_children;
  iface->iter_has_child = iter_has_child;
  iface->iter_n_children = iter_n_children;
  iface->iter_nth_child = iter_nth_child;
  iface->iter_parent = iter_parent;
}

// Public interface.

MorvekColumnModel *morvek_column_model_get_default(void) {
  // Each caller gets a reference to release. The first one receives the reference from
  // g_object_new, so once the holders have let go the model dies and a later call makes a new one.
  if (default_model) return MORVEK_COLUMN_MODEL(g_object_ref(default_model));
  default_model = MORVEK_COLUMN_MODEL(g_object_new(MORVEK_TYPE_COLUMN_MODEL, nullptr));
  g_object_add_weak_pointer(G_OBJECT(default_model), reinterpret_cast<gpointer *>(&default_model));
  return default_model;
}

const MorvekColumn *morvek_column_model_get_column_order(MorvekColumnModel *model) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model), nullptr);
  // Borrowed, kN entries long and changed in place by later reorderings. A caller that wants to
  // compare old and new has to copy it.
  return priv(model)->order.data();
}

MorvekColumn morvek_column_model_get_column_for_iter(MorvekColumnModel *model, GtkTreeIter *iter) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model), MORVEK_COLUMN_NAME);
  // An invalid iterator gives the name column after the warning, so the result is usable as a
  // column but does not show the failure.
  MK_RETURN_VAL_IF_FAIL(valid_iter(iter), MORVEK_COLUMN_NAME);
  return priv(model)->order[row_of(iter)];
}

const gchar *morvek_column_model_get_column_name(MorvekColumnModel *model, MorvekColumn column) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model), nullptr);
  auto *klass = static_cast<GEnumClass *>(g_type_class_ref(MORVEK_TYPE_COLUMN));
  GEnumValue *value = g_enum_get_value(klass, column);
  // The class stays alive for the whole run (the type is static), so its nick may be lent out.
  const gchar *name = value ? _(value->value_nick) : _("Unknown");
  g_type_class_unref(klass);
  return name;
}

gboolean morvek_column_model_get_column_visible(MorvekColumnModel *model, MorvekColumn column) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(column >= 0 && column < kN, FALSE);
  return priv(model)->visible[column];
}

void morvek_column_model_set_column_visible(MorvekColumnModel *model, MorvekColumn column, gboolean visible) {
  MK_RETURN_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model));
  MK_RETURN_IF_FAIL(column >= 0 && column < kN);
  auto *p = priv(model);
  // A gboolean may hold any non-zero number, so a 2 has to become true before it is compared with
  // the stored bool.
  const bool shown = visible != FALSE;
  if (column == MORVEK_COLUMN_NAME || p->visible[column] == shown) return;
  p->visible[column] = shown;

  // The search always succeeds, since order holds each column once.
  const gint row = gint(std::find(p->order.begin(), p->order.end(), column) - p->order.begin());
  GtkTreeIter iter = {kStamp, GINT_TO_POINTER(row), nullptr, nullptr};
  GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_model_row_changed(GTK_TREE_MODEL(model), path, &iter);
  gtk_tree_path_free(path);
  g_signal_emit(model, signals[COLUMNS_CHANGED], 0);

  // Written by column number, not by row: with columns 0 and 3 visible, the text is their two
  // value names joined by one comma. Listeners have already been told above, and store keeps the
  // write from telling them again.
  std::string text;
  for (gint c = 0; c < kN; c++)
    if (p->visible[c]) {
      if (!text.empty()) text += ',';
      text += column_value_name(c);
    }
  store(model, kVisibleKey, p->visible_handler, text);
}

gint morvek_column_model_get_column_width(MorvekColumnModel *model, MorvekColumn column) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model), -1);
  MK_RETURN_VAL_IF_FAIL(column >= 0 && column < kN, -1);
  return priv(model)->width[column];
}

void morvek_column_model_set_column_width(MorvekColumnModel *model, MorvekColumn column, gint width) {
  MK_RETURN_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model));
  MK_RETURN_IF_FAIL(column >= 0 && column < kN);
  MK_RETURN_IF_FAIL(width >= 0);
  auto *p = priv(model);
  // Setting the same width again ends here, without another write to the preferences.
  if (p->width[column] == width) return;
  p->width[column] = width;
  // The setting has one place for each column, so a single change rewrites the whole string in the
  // order load_widths reads it.
  std::string text;
  for (gint c = 0; c < kN; c++) {
    if (c) text += ',';
    text += std::to_string(p->width[c]);
  }
  store(model, kWidthsKey, p->widths_handler, text);
}

// Swaps the columns shown in two rows. The iterators hold row numbers, so afterwards each still
// names the same row, which now shows the other column. The array changes before the signals, so
// that listeners see the new order.
void morvek_column_model_exchange(MorvekColumnModel *model, GtkTreeIter *iter1, GtkTreeIter *iter2) {
  MK_RETURN_IF_FAIL(MORVEK_IS_COLUMN_MODEL(model));
  MK_RETURN_IF_FAIL(valid_iter(iter1));
  MK_RETURN_IF_FAIL(valid_iter(iter2));
  auto *p = priv(model);
  const gint a = row_of(iter1), b = row_of(iter2);
  std::swap(p->order[a], p->order[b]);

  // GTK expects the old row at each new position. Swapping rows 1 and 3 makes the first four
  // entries 0, 3, 2, 1.
  std::array<gint, kN> new_order;
  for (gint r = 0; r < kN; r++) new_order[r] = r;
  new_order[a] = b;
  new_order[b] = a;
  // The empty path and the null iterator name the top level as the parent of the reordered rows.
  GtkTreePath *path = gtk_tree_path_new();
  gtk_tree_model_rows_reordered(GTK_TREE_MODEL(model), path, nullptr, new_order.data());
  gtk_tree_path_free(path);
  g_signal_emit(model, signals[COLUMNS_CHANGED], 0);

  // Written by row this time, because load_order takes the k-th name as the column for row k.
  std::string text;
  for (gint r = 0; r < kN; r++) {
    if (r) text += ',';
    text += column_value_name(p->order[r]);
  }
  store(model, kOrderKey, p->order_handler, text);
}
