/*
 * Registers the renamer plug-in on first use, then creates renamers by type name and sets their
 * properties by converting text to each property's own type. SbrTestFile stands in as the file a
 * renamer is asked about: it answers with fixed values and, when made with a path, with that
 * file's VFS info. make calls provider first, because a type name can be looked up only once its
 * type is registered. The widget helpers read the finished widgets: collect walks the tree for
 * find_all, and painted_invalid looks at the colours set on a single widget.
 */
#include "tests/plugins/sbr/test-support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extensions/provider-factory.h"
#include "plugins/sbr/plugin.h"
#include "vfs/info.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

G_BEGIN_DECLS
#define SBR_TEST_TYPE_FILE (sbr_test_file_get_type())
G_DECLARE_FINAL_TYPE(SbrTestFile, sbr_test_file, SBR_TEST, FILE, GObject)
G_END_DECLS

struct _SbrTestFile {
  GObject __parent__;
  // A reference owned by this object and dropped in finalize; NULL when it was made without a
  // path.
  MorvekVfsInfo *info;
};

namespace {

// Returns a fresh copy, as do the getters below, because a caller could not free a literal.
gchar *file_get_name(MorvekxFileInfo *) { return g_strdup("file"); }
gchar *file_get_uri(MorvekxFileInfo *) { return g_strdup("file:///file"); }
gchar *file_get_parent_uri(MorvekxFileInfo *) { return g_strdup("file:///"); }
gchar *file_get_uri_scheme(MorvekxFileInfo *) { return g_strdup("file"); }
gchar *file_get_mime_type(MorvekxFileInfo *) { return nullptr; }
gboolean file_has_mime_type(MorvekxFileInfo *, const gchar *) { return FALSE; }
gboolean file_is_directory(MorvekxFileInfo *) { return FALSE; }
// Hands out a new reference, so the result stays valid after this object is gone.
MorvekVfsInfo *file_get_vfs_info(MorvekxFileInfo *file_info) {
  MorvekVfsInfo *info = SBR_TEST_FILE(file_info)->info;
  return info ? morvek_vfs_info_ref(info) : nullptr;
}

void file_info_init(MorvekxFileInfoIface *iface) {
  iface->get_name = file_get_name;
  iface->get_uri = file_get_uri;
  iface->get_parent_uri = file_get_parent_uri;
  iface->get_uri_scheme = file_get_uri_scheme;
  iface->get_mime_type = file_get_mime_type;
  iface->has_mime_type = file_has_mime_type;
  iface->is_directory = file_is_directory;
  iface->get_vfs_info = file_get_vfs_info;
}

}  // namespace

// Also defines sbr_test_file_parent_class, which finalize needs to chain up.
G_DEFINE_TYPE_WITH_CODE(SbrTestFile, sbr_test_file, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_FILE_INFO, file_info_init))

static void sbr_test_file_finalize(GObject *object) {
  if (SBR_TEST_FILE(object)->info) morvek_vfs_info_unref(SBR_TEST_FILE(object)->info);
  G_OBJECT_CLASS(sbr_test_file_parent_class)->finalize(object);
}

static void sbr_test_file_class_init(SbrTestFileClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = sbr_test_file_finalize;
}

// Nothing to set: GObject hands out zeroed instances, so info starts as NULL.
static void sbr_test_file_init(SbrTestFile *) {}

namespace morvek::sbr_test {

MorvekxRenamerProvider *provider() {
  // Lasts for the whole process, so the plug-in is registered once however many tests call this.
  static bool registered = false;
  if (!registered) {
    morvekx_provider_factory_register_builtin(morvek_sbr_plugin_initialize, morvek_sbr_plugin_shutdown,
                                              morvek_sbr_plugin_list_types);
    registered = true;
  }
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  GList *providers = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_RENAMER_PROVIDER);
  g_object_unref(factory);
  // An EXPECT, since ASSERT cannot be used in a function that returns a value; the NULL check
  // below covers the empty list.
  EXPECT_EQ(g_list_length(providers), 1u);
  if (providers == nullptr) return nullptr;
  // Takes its own reference before the list and the references it holds are released.
  auto *result = MORVEKX_RENAMER_PROVIDER(g_object_ref(providers->data));
  g_list_free_full(providers, g_object_unref);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(result), "MorvekSbrProvider");
  return result;
}

// Properties are set in the order given, and the first unknown name or failed conversion ends the
// loop with the rest unset.
void set(MorvekxRenamer *renamer, const Props &props) {
  for (const auto &[name, text] : props) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(renamer), name.c_str());
    ASSERT_NE(pspec, nullptr) << name;
    GValue src = G_VALUE_INIT, dest = G_VALUE_INIT;
    g_value_init(&src, G_TYPE_STRING);
    g_value_set_string(&src, text.c_str());
    g_value_init(&dest, pspec->value_type);
    // GLib itself converts strings only to strings, so booleans, numbers and enums depend on
    // transforms registered elsewhere.
    ASSERT_TRUE(g_value_transform(&src, &dest)) << name;
    g_object_set_property(G_OBJECT(renamer), name.c_str(), &dest);
    g_value_unset(&dest);
    g_value_unset(&src);
  }
}

MorvekxRenamer *make(const char *type_name, const Props &props) {
  // Called for the registration alone; the provider itself is dropped at once.
  MorvekxRenamerProvider *p = provider();
  if (p) g_object_unref(p);
  const GType type = g_type_from_name(type_name);
  EXPECT_NE(type, G_TYPE_INVALID) << type_name;
  if (type == G_TYPE_INVALID) return nullptr;
  // A new widget's reference is floating. Sinking it gives the caller a real one, which a
  // container neither takes over nor releases.
  auto *renamer = MORVEKX_RENAMER(g_object_ref_sink(g_object_new(type, nullptr)));
  set(renamer, props);
  return renamer;
}

MorvekxFileInfo *file_new(const char *path) {
  auto *file = SBR_TEST_FILE(g_object_new(SBR_TEST_TYPE_FILE, nullptr));
  if (path != nullptr) {
    static bool vfs_up = false;
    if (!vfs_up) {
      morvek_vfs_init();
      vfs_up = true;
    }
    // Shared by both calls: the second runs only if the first succeeded, so error is still NULL by
    // then.
    GError *error = nullptr;
    MorvekVfsPath *vfs_path = morvek_vfs_path_new(path, &error);
    EXPECT_NE(vfs_path, nullptr) << (error ? error->message : "");
    if (vfs_path) {
      file->info = morvek_vfs_info_new_for_path(vfs_path, &error);
      EXPECT_NE(file->info, nullptr) << (error ? error->message : "");
      morvek_vfs_path_unref(vfs_path);
    }
    g_clear_error(&error);
  }
  return MORVEKX_FILE_INFO(file);
}

std::string process(MorvekxRenamer *renamer, const std::string &text, guint idx, MorvekxFileInfo *file) {
  // Without a file, a temporary one with no VFS info is used and dropped after the call.
  MorvekxFileInfo *own = file ? nullptr : file_new();
  gchar *result = morvekx_renamer_process(renamer, file ? file : own, text.c_str(), idx);
  if (own) g_object_unref(own);
  // A std::string cannot be built from NULL, so a refusal becomes a visible marker.
  std::string out = result ? result : "<NULL>";
  g_free(result);
  return out;
}

Settings save(MorvekxRenamer *renamer) { return test::save_renamer(renamer); }

void load(MorvekxRenamer *renamer, const Settings &settings) { test::load_renamer(renamer, settings); }

namespace {

// Adds a widget before its children, depth first, so the root itself is included when it has the
// type.
void collect(GtkWidget *widget, GType type, std::vector<GtkWidget *> &out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) out.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  std::vector<GtkWidget *> ordered;
  for (GList *l = children; l; l = l->next) ordered.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  // A table lists its children last attached first; reading order is row by row.
  if (GTK_IS_TABLE(widget)) {
    const auto cell = [&](GtkWidget *child) {
      guint top = 0, left = 0;
      gtk_container_child_get(GTK_CONTAINER(widget), child, "top-attach", &top, "left-attach", &left, nullptr);
      // Pairs compare by row first, then column: (0, 1) comes before (1, 0).
      return std::pair(top, left);
    };
    std::stable_sort(ordered.begin(), ordered.end(), [&](GtkWidget *a, GtkWidget *b) { return cell(a) < cell(b); });
  }
  for (GtkWidget *child : ordered) collect(child, type, out);
}

}  // namespace

std::vector<GtkWidget *> find_all(GtkWidget *root, GType type) {
  std::vector<GtkWidget *> out;
  collect(root, type, out);
  return out;
}

bool painted_invalid(GtkWidget *widget) {
  GtkRcStyle *style = gtk_widget_get_modifier_style(widget);
  // The style's colour fields mean something only where their flag is set, so an unpainted widget
  // ends here.
  if (!(style->color_flags[GTK_STATE_NORMAL] & GTK_RC_BASE) || !(style->color_flags[GTK_STATE_NORMAL] & GTK_RC_TEXT))
    return false;
  GdkColor red, white;
  gdk_color_parse("#ff6666", &red);
  gdk_color_parse("White", &white);
  return gdk_color_equal(&style->base[GTK_STATE_NORMAL], &red) &&
         gdk_color_equal(&style->text[GTK_STATE_NORMAL], &white);
}

}  // namespace morvek::sbr_test
