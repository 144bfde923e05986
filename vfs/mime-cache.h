// MIME provider over a folder's binary "mime.cache" (version 1.0 only), read in place through a
// read-only shared memory mapping. Every offset, count and length in the file is checked against the
// mapped size before it is followed; whatever points outside the file counts as no match.
#pragma once

#include "vfs/mime-provider.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_MIME_CACHE (morvek_vfs_mime_cache_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsMimeCache, morvek_vfs_mime_cache, MORVEK_VFS, MIME_CACHE, MorvekVfsMimeProvider)

// New provider for directory/"mime.cache", or NULL when the file is missing, shorter than its header,
// cannot be mapped or is not version 1.0.
MorvekVfsMimeProvider *morvek_vfs_mime_cache_new(const gchar *directory);

// A provider over cache bytes the caller keeps alive and unchanged for the provider's lifetime (no
// copy, no mapping); the same checks as morvek_vfs_mime_cache_new. For tests and fuzzing.
MorvekVfsMimeProvider *_morvek_vfs_mime_cache_new_for_data(gconstpointer data, gsize length);

const gchar *morvek_vfs_mime_cache_lookup_suffix(MorvekVfsMimeCache *cache, const gchar *suffix, gboolean ignore_case);

G_END_DECLS
