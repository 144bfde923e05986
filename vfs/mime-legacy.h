// MIME provider over the text files of one "mime" folder: "globs", "aliases", "subclasses" and
// "magic". Used for every folder whose "mime.cache" is missing or of a version the cache reader does
// not know.
#pragma once

#include "vfs/mime-provider.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_MIME_LEGACY (morvek_vfs_mime_legacy_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsMimeLegacy, morvek_vfs_mime_legacy, MORVEK_VFS, MIME_LEGACY, MorvekVfsMimeProvider)

// New provider for the "mime" folder directory, or NULL when neither its "globs2" nor its "globs"
// file can be read.
// "aliases", "subclasses" and "magic" are optional.
MorvekVfsMimeProvider *morvek_vfs_mime_legacy_new(const gchar *directory);

// Parsers of the four files on text already in memory; each adds to the provider's rules. The
// constructor uses them, and the fuzz targets feed them directly. Must not be called once the
// provider is shared with other threads.
MorvekVfsMimeProvider *_morvek_vfs_mime_legacy_new_empty(void);
void _morvek_vfs_mime_legacy_parse_globs(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length);
// The weighted form "weight:type:pattern[:flags]"; the flag "cs" marks a case-sensitive pattern.
void _morvek_vfs_mime_legacy_parse_globs2(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length);
void _morvek_vfs_mime_legacy_parse_aliases(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length);
void _morvek_vfs_mime_legacy_parse_subclasses(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length);
void morvek_vfs_mime_legacy_parse_magic(MorvekVfsMimeLegacy *legacy, const guint8 *data, gsize length);

G_END_DECLS
