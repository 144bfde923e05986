/*
 * Renders a file's display name or meta text by handing a string to the parent text renderer.
 * Setting "file" takes a reference and fills the parent's "text" at once, chosen by the mode;
 * drawing checks what the file still lacks, queues a request with the renderer's own generator and
 * then lets the parent paint the text it already has. Drawing does not wait for the answer, so a
 * new text appears once the file is set again.
 */
#include "browser/meta-renderer.h"

#include <new>

#include "browser/file.h"
#include "browser/thumbnail-generator.h"

#include "util/gobject.h"

namespace {

// Follows the text renderer's five properties.
enum {
  PROP_0,
  PROP_FILE = 6,
};

// Meta texts are cheap to wait for but many: a long queue keeps a large folder's rows coming in
// view order without dropping the ones just scrolled past.
constexpr gint kMetaQueueLimit = 2048;

struct MorvekMetaRendererPrivate {
  MorvekThumbnailGenerator *generator;
  MorvekFile *file;
  MorvekMetaRendererMode mode;
};

// Assigned in class_init, so it is valid before a first instance can draw.
GQuark image_meta_data_quark;

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekMetaRenderer, morvek_meta_renderer, MORVEK_TYPE_TEXT_RENDERER, MorvekMetaRendererPrivate)

namespace {

MorvekMetaRendererPrivate *priv_of(gpointer renderer) {
  return static_cast<MorvekMetaRendererPrivate *>(
      morvek_meta_renderer_get_instance_private(MORVEK_META_RENDERER(renderer)));
}

void meta_render(GtkCellRenderer *renderer, GdkWindow *window, GtkWidget *widget, GdkRectangle *background_area,
                 GdkRectangle *cell_area, GdkRectangle *expose_area, GtkCellRendererState flags) {
  MorvekMetaRendererPrivate *priv = priv_of(renderer);
  if (priv->file != nullptr) {
    // While no data is stored under the quark, the file is requested again at each draw. Name mode
    // skips this test and asks just for files that need a display refresh.
    const bool wants_image_size = priv->mode == MORVEK_META_RENDERER_MODE_META &&
                                  g_object_get_qdata(G_OBJECT(priv->file), image_meta_data_quark) == nullptr;
    if (wants_image_size || morvek_file_needs_display_refresh(priv->file))
      morvek_thumbnail_generator_request_meta(priv->generator, priv->file, kMetaQueueLimit);
  }
  GTK_CELL_RENDERER_CLASS(morvek_meta_renderer_parent_class)
      ->render(renderer, window, widget, background_area, cell_area, expose_area, flags);
}

void meta_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_FILE)
    g_value_set_object(value, priv_of(object)->file);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

void meta_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  if (prop_id != PROP_FILE) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  MorvekMetaRendererPrivate *priv = priv_of(object);
  // Taken before the old reference is dropped, so that setting the same file again cannot free it
  // in between.
  auto *file = static_cast<MorvekFile *>(g_value_dup_object(value));
  if (priv->file != nullptr) g_object_unref(priv->file);
  priv->file = file;
  if (file == nullptr) {
    // One renderer serves many rows, so an empty cell must clear the text left by the row before.
    g_object_set(object, "text", nullptr, nullptr);
  } else if (priv->mode == MORVEK_META_RENDERER_MODE_META) {
    // This string is owned here and freed after the hand-over; the display name below is borrowed.
    gchar *text = morvek_file_get_metainfo_string(file);
    g_object_set(object, "text", text, nullptr);
    g_free(text);
  } else {
    g_object_set(object, "text", morvek_file_get_display_name(file), nullptr);
  }
}

void meta_finalize(GObject *object) {
  MorvekMetaRendererPrivate *priv = priv_of(object);
  g_object_unref(priv->generator);
  if (priv->file != nullptr) g_object_unref(priv->file);
  G_OBJECT_CLASS(morvek_meta_renderer_parent_class)->finalize(object);
}

}  // namespace

static void morvek_meta_renderer_class_init(MorvekMetaRendererClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = meta_finalize;
  object_class->get_property = meta_get_property;
  object_class->set_property = meta_set_property;
  GTK_CELL_RENDERER_CLASS(klass)->render = meta_render;
  image_meta_data_quark = g_quark_from_static_string("morvek-vfs-image-meta-data");

  g_object_class_install_property(object_class, PROP_FILE,
                                  g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE,
                                                      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_meta_renderer_init(MorvekMetaRenderer *renderer) {
  MorvekMetaRendererPrivate *priv = morvek_meta_renderer_get_instance_private(renderer);
  priv->generator = morvek_thumbnail_generator_new(nullptr);
}

GtkCellRenderer *morvek_meta_renderer_new(MorvekMetaRendererMode mode) {
  auto *renderer = MORVEK_META_RENDERER(g_object_new(MORVEK_TYPE_META_RENDERER, nullptr));
  // The text is built when a file is set, and a later change of mode would not redo it, so the
  // mode is stored before the caller can set a file.
  priv_of(renderer)->mode = mode;
  return GTK_CELL_RENDERER(renderer);
}
