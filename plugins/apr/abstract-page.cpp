/*
 * Ties a property page to one file at a time and turns that file's "changed" signal into the
 * page's own "file-changed". Setting the file, directly or through the "file" property, moves both
 * the signal connection and the reference from the old file to the new one. A new file is
 * announced at once, so a subclass fills its widgets by the same path at first and on later
 * changes. Disposing the page sets the file to none, which undoes both.
 */
#include "extensions/plugin-types.h"
#include "plugins/apr/abstract-page.h"

#include "util/check.h"

namespace {

// GObject reserves property id 0, so PROP_0 only makes the real ids start at 1.
enum { PROP_0, PROP_FILE };
enum { FILE_CHANGED, LAST_SIGNAL };

GType abstract_page_type;
gpointer parent_class;
guint page_signals[LAST_SIGNAL];

// Handles the file's "changed" signal and is also called directly by the setter. The page comes
// second because it is the user data of the connection.
void file_info_changed(MorvekxFileInfo *file, MorvekAprAbstractPage *abstract_page) {
  g_signal_emit(abstract_page, page_signals[FILE_CHANGED], 0, file);
}

// Dispose can run more than once: the second time the file is already NULL and the setter returns
// early.
void abstract_page_dispose(GObject *object) {
  morvek_apr_abstract_page_set_file(MORVEK_APR_ABSTRACT_PAGE(object), nullptr);
  G_OBJECT_CLASS(parent_class)->dispose(object);
}

void abstract_page_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      // The GValue takes a reference of its own, so the borrowed pointer is enough here.
      g_value_set_object(value, morvek_apr_abstract_page_get_file(MORVEK_APR_ABSTRACT_PAGE(object)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void abstract_page_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      morvek_apr_abstract_page_set_file(MORVEK_APR_ABSTRACT_PAGE(object),
                                        static_cast<MorvekxFileInfo *>(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void abstract_page_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = abstract_page_dispose;
  gobject_class->get_property = abstract_page_get_property;
  gobject_class->set_property = abstract_page_set_property;

  g_object_class_install_property(gobject_class, PROP_FILE,
                                  g_param_spec_object("file", "file", "file", MORVEKX_TYPE_FILE_INFO,
                                                      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  // With G_SIGNAL_RUN_LAST the class's file_changed slot runs after the handlers connected in the
  // ordinary way.
  page_signals[FILE_CHANGED] = g_signal_new("file-changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                            G_STRUCT_OFFSET(MorvekAprAbstractPageClass, file_changed), nullptr, nullptr,
                                            g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEKX_TYPE_FILE_INFO);
}

}  // namespace

GType morvek_apr_abstract_page_get_type(void) { return abstract_page_type; }

void morvek_apr_abstract_page_register_type(MorvekxProviderPlugin *plugin) {
  abstract_page_type = morvekx::register_plugin_class(plugin, MORVEKX_TYPE_PROPERTY_PAGE, "MorvekAprAbstractPage",
                                                      sizeof(MorvekAprAbstractPageClass), abstract_page_class_init,
                                                      sizeof(MorvekAprAbstractPage), nullptr, G_TYPE_FLAG_ABSTRACT);
}

// clang-format off
// The expressions are written as the critical messages must name them.
MorvekxFileInfo *morvek_apr_abstract_page_get_file(MorvekAprAbstractPage *abstract_page) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_APR_IS_ABSTRACT_PAGE (abstract_page), NULL);
  return abstract_page->file;
}

void morvek_apr_abstract_page_set_file(MorvekAprAbstractPage *abstract_page, MorvekxFileInfo *file) {
  MK_RETURN_IF_FAIL(MORVEK_APR_IS_ABSTRACT_PAGE (abstract_page));
  MK_RETURN_IF_FAIL(file == NULL || MORVEKX_IS_FILE_INFO (file));
  // clang-format on
  if (abstract_page->file == file) return;

  // The handler goes before the reference, since dropping the last reference would free the object
  // that the disconnect needs.
  if (abstract_page->file != nullptr) {
    g_signal_handlers_disconnect_by_func(abstract_page->file, reinterpret_cast<gpointer>(file_info_changed),
                                         abstract_page);
    g_object_unref(abstract_page->file);
  }
  // Stored before the announcement, because a file_changed slot may ask the page for its file, as
  // the desktop page does.
  abstract_page->file = file;
  if (file != nullptr) {
    g_object_ref(file);
    g_signal_connect(file, "changed", G_CALLBACK(file_info_changed), abstract_page);
    file_info_changed(file, abstract_page);
  }
  g_object_notify(G_OBJECT(abstract_page), "file");
}
