/*
 * Shows one file at a time in a framed panel of image, name and size. Instance set-up builds the
 * widgets in the state for no selection, and the URI setter then rewrites all three for each file.
 * The setter shows an icon for folders and special files; for others it asks the thumbnail cache
 * by URI first and has a thumbnail made only for a local file the cache cannot answer. Two small
 * adapters hand the panel to the file chooser helper as a plain GtkWidget.
 */
#include "widgets/thumbnail-preview.h"

#include "widgets/thumb-cache.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/pixbuf.h"

// The child pointers hold no references of their own: the container tree keeps the widgets alive,
// so they are valid only as long as the panel has not been destroyed.
struct _ZubThumbnailPreview {
  GtkFrame __parent__;
  GtkWidget *image;
  GtkWidget *name_label;
  GtkWidget *size_label;
};

struct _ZubThumbnailPreviewClass {
  GtkFrameClass __parent__;
};

G_DEFINE_TYPE(ZubThumbnailPreview, zub_thumbnail_preview, GTK_TYPE_FRAME)

namespace {

// Used both as the size asked of the thumbnail cache, which files 128 under "normal", and as the
// smallest side that earns a frame.
constexpr gint kThumbnailSize = 128;

// The address of this function doubles as the user data of the "style-set" connection made at
// set-up. Blocking by that data finds exactly that handler; connecting with other data would let
// the colour change call back in here without end.
void set_background_from_style(GtkWidget *ebox) {
  // Setting the background emits "style-set" again.
  g_signal_handlers_block_matched(ebox, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  reinterpret_cast<gpointer>(set_background_from_style));
  // The base colour is the one text fields and lists use, so the panel looks like a list's
  // background and follows theme changes.
  gtk_widget_modify_bg(ebox, GTK_STATE_NORMAL, &zub_gtk_widget_get_style(ebox)->base[GTK_STATE_NORMAL]);
  g_signal_handlers_unblock_matched(ebox, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                    reinterpret_cast<gpointer>(set_background_from_style));
}

void ebox_style_set(GtkWidget *ebox, GtkStyle *, gpointer) {
  if (zub_gtk_widget_get_realized(ebox)) set_background_from_style(ebox);
}

// The header button looks like a column header and does nothing.
gboolean swallow_event(GtkWidget *, GdkEvent *, gpointer) { return TRUE; }

void show_missing(ZubThumbnailPreview *preview) {
  gtk_image_set_from_stock(GTK_IMAGE(preview->image), GTK_STOCK_MISSING_IMAGE, GTK_ICON_SIZE_DIALOG);
}

// Whether a frame drawn around the thumbnail would show: only an opaque outline looks like a
// picture; a transparent border means an icon-like image that stays unframed.
bool outline_is_opaque(GdkPixbuf *pixbuf) {
  // Without an alpha channel every pixel is opaque, and the fourth byte read below would not
  // exist.
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) return true;
  const gint width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const gint stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows are addressed by stride because they may be padded beyond width * channels. With a stride
  // of 512 and 4 channels, the alpha of pixel (2, 1) is byte 512 + 8 + 3 = 523.
  const auto alpha = [&](gint x, gint y) { return pixels[y * stride + x * channels + 3]; };
  for (gint x = 0; x < width; ++x)
    if (alpha(x, 0) != 255 || alpha(x, height - 1) != 255) return false;
  // The first and last rows were tested in full above, corners included, so only the rows between
  // them remain.
  for (gint y = 1; y < height - 1; ++y)
    if (alpha(0, y) != 255 || alpha(width - 1, y) != 255) return false;
  return true;
}

// The thumbnail remains the caller's to release. The frame is an extra: without a data directory
// or a readable frame image, shown stays NULL and the bare thumbnail appears.
void show_thumbnail(ZubThumbnailPreview *preview, GdkPixbuf *thumbnail) {
  GdkPixbuf *shown = nullptr;
  // One side of 128 is enough: a 128 x 96 picture can be framed, a 64 x 64 one is not.
  if ((gdk_pixbuf_get_width(thumbnail) >= kThumbnailSize || gdk_pixbuf_get_height(thumbnail) >= kThumbnailSize) &&
      outline_is_opaque(thumbnail) && zub_get_data_dir() != nullptr) {
    gchar *path = g_build_filename(zub_get_data_dir(), "pixmaps", "quembrit", "zub-thumbnail-frame.png", nullptr);
    if (GdkPixbuf *frame = gdk_pixbuf_new_from_file(path, nullptr)) {
      shown = zub_gdk_pixbuf_frame(thumbnail, frame, 3, 3, 6, 6);
      g_object_unref(frame);
    }
    g_free(path);
  }
  gtk_image_set_from_pixbuf(GTK_IMAGE(preview->image), shown != nullptr ? shown : thumbnail);
  // GtkImage holds its own reference to the pixbuf it shows, so the one from framing is dropped
  // here.
  if (shown != nullptr) g_object_unref(shown);
}

// Each unit starts just above its threshold: 1024 gives "1024 B", 1536 gives "1.5 kB" and 1048576
// still gives "1024.0 kB".
std::string size_text(goffset size) {
  const double s = static_cast<double>(size);
  gchar *text;
  if (size > 1073741824)
    text = g_strdup_printf("%0.1f GB", s / 1073741824.0);
  else if (size > 1048576)
    text = g_strdup_printf("%0.1f MB", s / 1048576.0);
  else if (size > 1024)
    text = g_strdup_printf("%0.1f kB", s / 1024.0);
  else
    text = g_strdup_printf("%lu B", static_cast<unsigned long>(size));
  std::string result = text;
  g_free(text);
  return result;
}

}  // namespace

// Class set-up runs before the first instance is initialised, and so before the translated labels
// below are looked up.
static void zub_thumbnail_preview_class_init(ZubThumbnailPreviewClass *) { _zub_i18n_init(); }

static void zub_thumbnail_preview_init(ZubThumbnailPreview *preview) {
  gtk_frame_set_shadow_type(GTK_FRAME(preview), GTK_SHADOW_IN);
  gtk_widget_set_sensitive(GTK_WIDGET(preview), FALSE);

  GtkWidget *ebox = gtk_event_box_new();
  gtk_widget_modify_bg(ebox, GTK_STATE_NORMAL, &zub_gtk_widget_get_style(ebox)->base[GTK_STATE_NORMAL]);
  g_signal_connect(ebox, "style-set", G_CALLBACK(ebox_style_set),
                   reinterpret_cast<gpointer>(set_background_from_style));
  gtk_container_add(GTK_CONTAINER(preview), ebox);
  gtk_widget_show(ebox);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(ebox), vbox);
  gtk_widget_show(vbox);

  GtkWidget *button = gtk_button_new();
  // Handlers connected here run before the button's own, and their TRUE ends the emission. The
  // button therefore neither presses in nor lights up under the pointer.
  for (const char *signal : {"button-press-event", "button-release-event", "enter-notify-event", "leave-notify-event"})
    g_signal_connect(button, signal, G_CALLBACK(swallow_event), nullptr);
  gtk_box_pack_start(GTK_BOX(vbox), button, FALSE, FALSE, 0);
  gtk_widget_show(button);

  GtkWidget *label = gtk_label_new(_("Preview"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_container_add(GTK_CONTAINER(button), label);
  gtk_widget_show(label);

  GtkWidget *box = gtk_vbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 2);
  gtk_box_pack_start(GTK_BOX(vbox), box, TRUE, TRUE, 0);
  gtk_widget_show(box);

  preview->image = gtk_image_new_from_stock(GTK_STOCK_MISSING_IMAGE, GTK_ICON_SIZE_DIALOG);
  // Reserves 152 x 152 pixels, so that moving between small icons and full thumbnails does not
  // resize the panel.
  gtk_widget_set_size_request(preview->image, kThumbnailSize + 24, kThumbnailSize + 24);
  // Applies to images set by icon name, the folder and device icons, and overrides the dialog size
  // passed with them. Stock images and pixbufs are not affected.
  gtk_image_set_pixel_size(GTK_IMAGE(preview->image), 64);
  gtk_box_pack_start(GTK_BOX(box), preview->image, FALSE, FALSE, 0);
  gtk_widget_show(preview->image);

  preview->name_label = gtk_label_new(_("No file selected"));
  gtk_label_set_justify(GTK_LABEL(preview->name_label), GTK_JUSTIFY_CENTER);
  // Shortening in the middle keeps the start and the extension of a long name visible and stops
  // the name from widening the panel.
  gtk_label_set_ellipsize(GTK_LABEL(preview->name_label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_box_pack_start(GTK_BOX(box), preview->name_label, FALSE, FALSE, 0);
  gtk_widget_show(preview->name_label);

  preview->size_label = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(box), preview->size_label, FALSE, FALSE, 0);
  gtk_widget_show(preview->size_label);
}

GtkWidget *zub_thumbnail_preview_new(void) { return GTK_WIDGET(g_object_new(ZUB_TYPE_THUMBNAIL_PREVIEW, nullptr)); }

void zub_thumbnail_preview_set_uri(ZubThumbnailPreview *thumbnail_preview, const gchar *uri) {
  // The precondition message quotes the expression as written.
  // clang-format off
  MK_RETURN_IF_FAIL(ZUB_IS_THUMBNAIL_PREVIEW (thumbnail_preview));
  // clang-format on
  ZubThumbnailPreview *preview = thumbnail_preview;
  // Restores all that a previous file changed: sensitivity, image and both labels.
  if (uri == nullptr) {
    gtk_widget_set_sensitive(GTK_WIDGET(preview), FALSE);
    show_missing(preview);
    gtk_label_set_text(GTK_LABEL(preview->name_label), _("No file selected"));
    gtk_label_set_text(GTK_LABEL(preview->size_label), "");
    return;
  }
  gtk_widget_set_sensitive(GTK_WIDGET(preview), TRUE);

  std::string name;
  std::string size;
  // NULL for a URI that names no local file. Such a file gets no size and no generated thumbnail,
  // but a cached one can still be shown.
  gchar *filename = g_filename_from_uri(uri, nullptr, nullptr);
  if (filename == nullptr) {
    const gchar *slash = std::strrchr(uri, '/');
    // Takes the text after the last slash, or the whole URI when nothing follows it. Percent
    // escapes remain as they are, unlike in the local branch, where the conversion to a filename
    // has decoded them.
    const gchar *last = (slash != nullptr && slash[1] != '\0') ? slash + 1 : uri;
    gchar *display = g_filename_display_name(last);
    name = display;
    g_free(display);
  } else {
    gchar *display = g_filename_display_basename(filename);
    name = display;
    g_free(display);
    GStatBuf st;
    // g_stat follows symbolic links, so a link to a folder is shown as a folder. When it fails,
    // the name is still shown, the size stays empty and the thumbnail lookup goes ahead.
    if (g_stat(filename, &st) == 0) {
      const gchar *special_icon = nullptr;
      const gchar *special_text = nullptr;
      if (S_ISBLK(st.st_mode))
        special_icon = "gnome-fs-blockdev", special_text = _("Block Device");
      else if (S_ISCHR(st.st_mode))
        special_icon = "gnome-fs-chardev", special_text = _("Character Device");
      else if (S_ISDIR(st.st_mode))
        special_icon = "gnome-fs-directory", special_text = _("Folder");
      else if (S_ISFIFO(st.st_mode))
        special_icon = "gnome-fs-fifo", special_text = _("FIFO");
      else if (S_ISSOCK(st.st_mode))
        special_icon = "gnome-fs-socket", special_text = _("Socket");
      // This path sets image and labels itself and returns early, so it has to free filename as
      // well.
      if (special_icon != nullptr) {
        // Special files have no thumbnail worth looking for.
        gtk_image_set_from_icon_name(GTK_IMAGE(preview->image), special_icon, GTK_ICON_SIZE_DIALOG);
        gtk_label_set_text(GTK_LABEL(preview->name_label), name.c_str());
        gtk_label_set_text(GTK_LABEL(preview->size_label), special_text);
        g_free(filename);
        return;
      }
      if (S_ISREG(st.st_mode)) size = size_text(st.st_size);
    }
  }

  // The lookup by URI does not compare modification times, so any cached thumbnail recorded for
  // this URI is used as it is. Both calls drop their errors, because the missing-image icon
  // already stands for every failure.
  GdkPixbuf *thumbnail = _zub_thumbnail_get_for_uri(uri, kThumbnailSize, nullptr);
  if (thumbnail == nullptr && filename != nullptr)
    thumbnail = _zub_thumbnail_get_for_file(filename, kThumbnailSize, nullptr);
  if (thumbnail != nullptr) {
    show_thumbnail(preview, thumbnail);
    g_object_unref(thumbnail);
  } else {
    show_missing(preview);
  }
  g_free(filename);

  gtk_label_set_text(GTK_LABEL(preview->name_label), name.c_str());
  gtk_label_set_text(GTK_LABEL(preview->size_label), size.c_str());
}

namespace {

GtkWidget *new_for_chooser() { return zub_thumbnail_preview_new(); }

// The chooser helper knows only GtkWidget; the cast is valid because the widget comes from the
// factory function registered along with this one.
void set_uri_for_chooser(GtkWidget *preview, const gchar *uri) {
  zub_thumbnail_preview_set_uri(ZUB_THUMBNAIL_PREVIEW(preview), uri);
}

}  // namespace

void zub_thumbnail_preview_register_with_chooser_helper(void) {
  _zub_thumbnail_preview_register(new_for_chooser, set_uri_for_chooser);
}
