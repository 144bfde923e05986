// MD5 digests (RFC 1321) of strings, as the thumbnail cache names its files: the boxed digest type
// and its conversions to and from 32 lower-case hexadecimal digits.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

typedef struct {
  guchar digest[16];
} ZubMd5Digest;

#define ZUB_TYPE_MD5_DIGEST (zub_md5_digest_get_type())
// Boxed "ZubMd5Digest": copying duplicates the 16 bytes, freeing releases them.
GType zub_md5_digest_get_type(void) G_GNUC_CONST;

// New digest of the string's bytes up to its terminating NUL.
ZubMd5Digest *zub_str_get_md5_digest(const gchar *contents);
// New string of 32 lower-case hexadecimal digits.
gchar *zub_str_get_md5_str(const gchar *contents);
gchar *zub_md5_digest_to_str(const ZubMd5Digest *digest);
// New digest from exactly 32 hexadecimal digits of either case; NULL for any other length.
ZubMd5Digest *zub_md5_str_to_digest(const gchar *str_digest);

// For hash tables keyed by digests.
guint zub_md5_digest_hash(gconstpointer digest);
gboolean zub_md5_digest_equal(gconstpointer digest1, gconstpointer digest2);

G_END_DECLS
