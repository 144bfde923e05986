// MorvekVfsThumbFactory: finds, validates, generates and stores the thumbnails of files in the
// per-user cache under ~/.thumbnails, for one thumbnail size. It knows which command makes a
// thumbnail for which MIME type (a fixed table, the image formats of gdk-pixbuf and thumbnailer
// description files), runs that command at low priority, and records failures so that a file that
// cannot be thumbnailed is not tried again until it changes.
//
// A factory is immutable after creation, so lookups on the main thread and generation on the
// thumbnail worker need no lock; concurrent writers of one thumbnail are kept apart by their
// temporary files, and the last rename wins.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib-object.h>

#include "vfs/enums.h"
#include "vfs/info.h"
#include "vfs/path.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_THUMB_FACTORY (morvek_vfs_thumb_factory_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsThumbFactory, morvek_vfs_thumb_factory, MORVEK_VFS, THUMB_FACTORY, GObject)

// Bit 0 of the flags of morvek_vfs_thumb_factory_new_at_size: never run a thumbnailer command.
#define MORVEK_VFS_THUMB_FACTORY_NO_COMMANDS 1

// Each returns a new factory.
MorvekVfsThumbFactory *morvek_vfs_thumb_factory_new(MorvekVfsThumbSize size);
MorvekVfsThumbFactory *morvek_vfs_thumb_factory_new_internal_only(MorvekVfsThumbSize size);
MorvekVfsThumbFactory *morvek_vfs_thumb_factory_new_at_size(gint width, gint height, guint flags);

// The thumbnail file for info at width x height (the failure folder when failed), its folder
// created (0700). With temporary, a new empty temporary file beside it instead. New string or NULL.
gchar *morvek_vfs_get_thumb_path(gint width, gint height, gboolean failed, gboolean temporary,
                                 const MorvekVfsInfo *info, GError **error);
// New strings: the path whether or not it exists / the path of a valid thumbnail or NULL.
gchar *morvek_vfs_thumb_factory_get_thumbnail_path(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info);
gchar *morvek_vfs_thumb_factory_lookup_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info);
// As lookup, also handing out the loaded pixbuf (new reference).
gchar *morvek_vfs_thumb_factory_lookup_thumbnail_pixbuf(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                        GdkPixbuf **pixbuf_return);
gchar *morvek_vfs_thumb_factory_lookup_thumbnail_any(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                     gboolean validate, GdkPixbuf **pixbuf_return);
gboolean morvek_vfs_thumb_factory_has_failed_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info);
gboolean morvek_vfs_thumb_factory_can_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info);

// Unlinks the thumbnails of the file from every size folder (normal, large, larger and the
// WIDTHxHEIGHT ones); its failure markers stay. Installed as the file operations' remover.
void morvek_vfs_thumbnail_remove_for_path(MorvekVfsPath *path);
// Hands the remover to the file operations, so that moved and deleted files lose their thumbnails.
void _morvek_vfs_thumb_factory_install_remover(void);

// Each returns a new pixbuf or NULL; the metadata buffer, when given, is cleared and for a JPEG
// filled with a MorvekVfsImageMetadata.
GdkPixbuf *morvek_vfs_thumb_factory_generate_thumbnail_wmeta_at(MorvekVfsThumbFactory *factory,
                                                                const MorvekVfsInfo *info, const gchar *target,
                                                                gpointer metadata, gsize metadata_size);
GdkPixbuf *morvek_vfs_thumb_factory_generate_thumbnail_at(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                          const gchar *target);
GdkPixbuf *morvek_vfs_thumb_factory_generate_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info);
// The same as generate_thumbnail_wmeta_at, for an owner that may have to stop it from another
// thread: cancelling kills a running thumbnailer command at once, and a file whose command was
// stopped gets no thumbnail and no failure marker (it did not fail). A NULL cancellable is never
// cancelled.
GdkPixbuf *_morvek_vfs_thumb_factory_generate_cancellable(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                          const gchar *target, gpointer metadata, gsize metadata_size,
                                                          GCancellable *cancellable);

// Stores pixbuf, or a failure marker for NULL, with the validation keys: at target when given,
// else through a temporary file renamed into the cache.
gboolean morvek_vfs_thumb_factory_store_thumbnail_at(gint width, gint height, GdkPixbuf *pixbuf,
                                                     const MorvekVfsInfo *info, const gchar *target, GError **error);
gboolean morvek_vfs_thumb_factory_store_thumbnail(MorvekVfsThumbFactory *factory, GdkPixbuf *pixbuf,
                                                  const MorvekVfsInfo *info, GError **error);

// New pixbuf fitted into width x height with the aspect kept (bilinear).
GdkPixbuf *morvek_vfs_gdk_pixbuf_scale_ratio(GdkPixbuf *source, gint width, gint height);

// Internal, for the JPEG road and the tests.
// TRUE when the URI names a JPEG by its suffix (".jpg" or ".jpeg", any case).
gboolean _morvek_vfs_thumb_uri_is_jpeg(const gchar *uri);
// The size folder for width x height: "normal", "large", "larger" or "WxH" (new string).
gchar *_morvek_vfs_thumb_size_folder(gint width, gint height);
// The command template registered for a MIME type (borrowed), or NULL.
const gchar *_morvek_vfs_thumb_factory_get_command(MorvekVfsThumbFactory *factory, const gchar *mime_type);
// The command line for a template (new string).
gchar *_morvek_vfs_thumb_factory_expand_template(const gchar *templ, gint width, gint height, const gchar *input,
                                                 const gchar *output);
// How long a thumbnailer may run before it is killed (milliseconds; 60000 unless changed).
void _morvek_vfs_thumb_factory_set_command_timeout(guint milliseconds);
// Runs a command line as the internal-command runner does, at the given niceness, killing it
// (and its process group) after timeout_ms or as soon as cancellable (may be NULL) is cancelled.
// TRUE only for exit status 0 in time.
gboolean _morvek_vfs_thumb_run_command_line(const gchar *command_line, gint niceness, guint timeout_ms,
                                            GCancellable *cancellable);
// The values of a thumbnail's validity rule, read independently of the loader.
gboolean _morvek_vfs_thumb_is_valid(GdkPixbuf *pixbuf, const gchar *uri, const MorvekVfsInfo *info,
                                    const gchar *thumbnail_path);

G_END_DECLS
