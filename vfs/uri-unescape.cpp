/*
 * Decodes percent escapes in one pass; the input's length is enough room, as an escape shrinks
 * from three bytes to one.
 */
#include "vfs/uri-unescape.h"

#include <glib/gi18n-lib.h>

#include <cstring>

#include "util/check.h"
#include "util/ref-ptr.h"

using morvek::GCharPtr;

gchar *_morvek_vfs_unescape_uri(const gchar *escaped_string, const gchar *illegal_characters,
                                gboolean ascii_must_not_be_escaped, GError **error) {
  MK_RETURN_VAL_IF_FAIL(escaped_string != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);

  GCharPtr result(static_cast<gchar *>(g_malloc(strlen(escaped_string) + 1)));
  gchar *out = result.get();
  for (const gchar *in = escaped_string; *in != '\0'; ++in) {
    if (*in != '%') {
      *out++ = *in;
      continue;
    }
    const gint hi = g_ascii_xdigit_value(in[1]);
    // The low digit is read only after a valid high one, so a string ending in '%' is not read
    // past its terminator. "%2F" gives hi 2, lo 15 and c 0x2F.
    const gint lo = hi < 0 ? -1 : g_ascii_xdigit_value(in[2]);
    const gint c = (hi << 4) | lo;
    // Zero is ruled out before strchr, which would match it with the terminator of
    // illegal_characters.
    if (hi < 0 || lo < 0 || c == 0 || (ascii_must_not_be_escaped && c >= 0x20 && c <= 0x7f) ||
        (illegal_characters != nullptr && strchr(illegal_characters, c) != nullptr)) {
      g_set_error_literal(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI, _("Invalidly escaped characters"));
      return nullptr;
    }
    *out++ = static_cast<gchar>(c);
    in += 2;
  }
  *out = '\0';
  return result.release();
}
