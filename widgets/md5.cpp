/*
 * Hashes strings with GLib's checksum code and converts the 16 raw bytes to and from hexadecimal
 * text. Both string-hashing entry points go through one helper that fills a digest owned by the
 * caller, so they differ only in what they return. Results are newly allocated with GLib and
 * belong to the caller. No state is shared except the type id, registered on first use.
 */
#include "widgets/md5.h"

#include <cstring>

#include "util/check.h"

namespace {

ZubMd5Digest *digest_copy(const ZubMd5Digest *digest) {
  return static_cast<ZubMd5Digest *>(g_memdup2(digest, sizeof *digest));
}
void digest_free(ZubMd5Digest *digest) { g_free(digest); }

void compute(const gchar *contents, ZubMd5Digest *out) {
  GChecksum *checksum = g_checksum_new(G_CHECKSUM_MD5);
  g_checksum_update(checksum, reinterpret_cast<const guchar *>(contents), static_cast<gssize>(strlen(contents)));
  // In-out argument: it must hold the buffer's size on entry, at least 16 for MD5, and receives
  // the number of bytes written.
  gsize length = sizeof out->digest;
  g_checksum_get_digest(checksum, out->digest, &length);
  g_checksum_free(checksum);
}

int hex_value(gchar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Anything else reads as zero: the text is a cache name, not a checked input.
  return 0;
}

}  // namespace

GType zub_md5_digest_get_type(void) {
  static gsize type = 0;
  // Lets one thread register the type while others wait; the id must be nonzero for later calls to
  // skip this block.
  if (g_once_init_enter(&type)) {
    GType t = g_boxed_type_register_static(g_intern_static_string("ZubMd5Digest"),
                                           reinterpret_cast<GBoxedCopyFunc>(digest_copy),
                                           reinterpret_cast<GBoxedFreeFunc>(digest_free));
    g_once_init_leave(&type, t);
  }
  return type;
}

ZubMd5Digest *zub_str_get_md5_digest(const gchar *contents) {
  MK_RETURN_VAL_IF_FAIL(contents != NULL, nullptr);
  ZubMd5Digest *digest = g_new(ZubMd5Digest, 1);
  compute(contents, digest);
  return digest;
}

gchar *zub_md5_digest_to_str(const ZubMd5Digest *digest) {
  MK_RETURN_VAL_IF_FAIL(digest != NULL, nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  gchar *text = static_cast<gchar *>(g_malloc(33));
  for (int i = 0; i < 16; i++) {
    // High nibble first, so byte 0x3f becomes "3f"; parsing relies on the same order.
    text[2 * i] = hex[digest->digest[i] >> 4];
    text[2 * i + 1] = hex[digest->digest[i] & 0x0f];
  }
  text[32] = '\0';
  return text;
}

gchar *zub_str_get_md5_str(const gchar *contents) {
  MK_RETURN_VAL_IF_FAIL(contents != NULL, nullptr);
  ZubMd5Digest digest;
  compute(contents, &digest);
  return zub_md5_digest_to_str(&digest);
}

ZubMd5Digest *zub_md5_str_to_digest(const gchar *str_digest) {
  MK_RETURN_VAL_IF_FAIL(str_digest != NULL, nullptr);
  // The loop below reads indices 0 to 31 unconditionally, so the length must be settled first.
  if (strlen(str_digest) != 32) {
    // The message names the check as the callers have always seen it.
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__, "strlen (str_digest) == 32");
    return nullptr;
  }
  ZubMd5Digest *digest = g_new(ZubMd5Digest, 1);
  for (int i = 0; i < 16; i++)
    digest->digest[i] = static_cast<guchar>(hex_value(str_digest[2 * i]) << 4 | hex_value(str_digest[2 * i + 1]));
  return digest;
}

guint zub_md5_digest_hash(gconstpointer digest) {
  MK_RETURN_VAL_IF_FAIL(digest != NULL, 0);
  guint value;
  // The first four bytes serve as the hash, so equal digests hash alike; the value depends on the
  // machine's byte order.
  memcpy(&value, static_cast<const ZubMd5Digest *>(digest)->digest, sizeof value);
  return value;
}

gboolean zub_md5_digest_equal(gconstpointer digest1, gconstpointer digest2) {
  // Two null pointers count as equal here.
  if (digest1 == digest2) return TRUE;
  if (digest1 == nullptr || digest2 == nullptr) return FALSE;
  return memcmp(static_cast<const ZubMd5Digest *>(digest1)->digest, static_cast<const ZubMd5Digest *>(digest2)->digest,
                16) == 0;
}
