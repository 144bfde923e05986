/*
 * Dispatches the questions put to a MIME provider and holds the matching code that providers can
 * share. The public lookup functions check their arguments and then call through the provider's
 * class table, where a concrete provider has put its own functions. Two of those slots get
 * defaults here, which fall back on the simpler lookups of the same class. Two further helpers
 * work without a provider: one decides whether data reads as text, the other searches a byte range
 * for a magic value and charges its work to a budget that the caller passes along.
 */
#include "vfs/mime-provider.h"

#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>

#include "util/check.h"

G_DEFINE_ABSTRACT_TYPE(MorvekVfsMimeProvider, morvek_vfs_mime_provider, G_TYPE_OBJECT)

// For providers whose files know one type per rule and no weights.
static guint default_lookup_name_matches(MorvekVfsMimeProvider *provider, MorvekVfsMimeNameRule rule,
                                         const gchar *text, gboolean folded, MorvekVfsMimeNameMatch *matches,
                                         guint max_matches) {
  // The public wrapper lets matches be NULL when max_matches is 0, so this return has to come
  // before the write to matches[0].
  if (max_matches == 0) return 0;
  MorvekVfsMimeProviderClass *klass = MORVEK_VFS_MIME_PROVIDER_GET_CLASS(provider);
  const gchar *type = nullptr;
  switch (rule) {
    case MORVEK_VFS_MIME_NAME_LITERAL:
      type = klass->lookup_literal(provider, text);
      break;
    case MORVEK_VFS_MIME_NAME_SUFFIX:
      // The suffix lookup is the one single lookup that takes a case flag; literal and glob rules
      // get the text exactly as it was passed in.
      type = klass->lookup_suffix(provider, text, folded);
      break;
    case MORVEK_VFS_MIME_NAME_GLOB:
      type = klass->lookup_glob(provider, text);
      break;
  }
  if (!type) return 0;
  matches[0] = {type, 50};
  return 1;
}

// The list of types is ignored, so a provider that keeps this default gives the same answer
// whichever types the caller prefers.
static const gchar *default_lookup_data_preferring(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length,
                                                   const gchar *const *, guint, gint *priority) {
  return MORVEK_VFS_MIME_PROVIDER_GET_CLASS(provider)->lookup_data(provider, data, length, priority);
}

// The remaining slots stay NULL, and the wrappers call them without a test, so a concrete class
// must fill them in its own class_init. The defaults go through the instance's class and therefore
// reach those overrides.
static void morvek_vfs_mime_provider_class_init(MorvekVfsMimeProviderClass *klass) {
  klass->lookup_name_matches = default_lookup_name_matches;
  klass->lookup_data_preferring = default_lookup_data_preferring;
}
static void morvek_vfs_mime_provider_init(MorvekVfsMimeProvider *) {}

#define PROVIDER_CLASS(p) MORVEK_VFS_MIME_PROVIDER_GET_CLASS(p)

const gchar *morvek_vfs_mime_provider_lookup_data(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length,
                                                  gint *priority) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), nullptr);
  return PROVIDER_CLASS(provider)->lookup_data(provider, data, length, priority);
}

const gchar *morvek_vfs_mime_provider_lookup_literal(MorvekVfsMimeProvider *provider, const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  return PROVIDER_CLASS(provider)->lookup_literal(provider, filename);
}

const gchar *morvek_vfs_mime_provider_lookup_suffix(MorvekVfsMimeProvider *provider, const gchar *suffix,
                                                    gboolean ignore_case) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), nullptr);
  MK_RETURN_VAL_IF_FAIL(suffix != NULL, nullptr);
  return PROVIDER_CLASS(provider)->lookup_suffix(provider, suffix, ignore_case);
}

const gchar *morvek_vfs_mime_provider_lookup_glob(MorvekVfsMimeProvider *provider, const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  return PROVIDER_CLASS(provider)->lookup_glob(provider, filename);
}

const gchar *morvek_vfs_mime_provider_lookup_alias(MorvekVfsMimeProvider *provider, const gchar *mime_type) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), nullptr);
  MK_RETURN_VAL_IF_FAIL(mime_type != NULL, nullptr);
  return PROVIDER_CLASS(provider)->lookup_alias(provider, mime_type);
}

// A NULL parents array is accepted together with max_parents 0, so an implementation must not
// write before it has looked at the limit.
guint morvek_vfs_mime_provider_lookup_parents(MorvekVfsMimeProvider *provider, const gchar *mime_type,
                                              const gchar **parents, guint max_parents) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), 0);
  MK_RETURN_VAL_IF_FAIL(mime_type != NULL, 0);
  MK_RETURN_VAL_IF_FAIL(parents != NULL || max_parents == 0, 0);
  return PROVIDER_CLASS(provider)->lookup_parents(provider, mime_type, parents, max_parents);
}

GList *morvek_vfs_mime_provider_get_stop_characters(MorvekVfsMimeProvider *provider) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), nullptr);
  return PROVIDER_CLASS(provider)->get_stop_characters(provider);
}

gsize morvek_vfs_mime_provider_get_max_buffer_extents(MorvekVfsMimeProvider *provider) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), 0);
  return PROVIDER_CLASS(provider)->get_max_buffer_extents(provider);
}

const gchar *morvek_vfs_mime_provider_lookup_data_preferring(MorvekVfsMimeProvider *provider, gconstpointer data,
                                                            gsize length, const gchar *const *types, guint n_types,
                                                            gint *priority) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), nullptr);
  MK_RETURN_VAL_IF_FAIL(types != NULL || n_types == 0, nullptr);
  return PROVIDER_CLASS(provider)->lookup_data_preferring(provider, data, length, types, n_types, priority);
}

guint morvek_vfs_mime_provider_lookup_name_matches(MorvekVfsMimeProvider *provider, MorvekVfsMimeNameRule rule,
                                                   const gchar *text, gboolean folded,
                                                   MorvekVfsMimeNameMatch *matches, guint max_matches) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_PROVIDER(provider), 0);
  MK_RETURN_VAL_IF_FAIL(text != NULL, 0);
  MK_RETURN_VAL_IF_FAIL(matches != NULL || max_matches == 0, 0);
  return PROVIDER_CLASS(provider)->lookup_name_matches(provider, rule, text, folded, matches, max_matches);
}

// Whether the n bytes at p are the start of a well-formed UTF-8 sequence that needs more bytes.
static bool is_incomplete_utf8_tail(const guchar *p, gsize n) {
  if (n == 0) return false;
  guchar lead = p[0];
  gsize need;
  // The lead byte fixes the sequence length. C0 and C1 could start only overlong forms and F5
  // upwards only code points beyond U+10FFFF, so they are refused along with stray continuation
  // bytes.
  if (lead >= 0xC2 && lead <= 0xDF)
    need = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    need = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    need = 4;
  else
    return false;
  // n counts everything up to the end of the data. With enough bytes present the sequence was not
  // cut short, so validation stopped for another reason. For example, E2 82 needs three bytes and
  // has two, and passes on.
  if (n >= need) return false;
  for (gsize i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return false;
  if (n >= 2) {
    // Overlong forms, surrogates and code points above U+10FFFF show in the second byte.
    if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F) || (lead == 0xF0 && p[1] < 0x90) ||
        (lead == 0xF4 && p[1] > 0x8F))
      return false;
  }
  return true;
}

gboolean morvek_vfs_mime_data_looks_like_text(gconstpointer data, gsize length) {
  if (length == 0) return TRUE;
  MK_RETURN_VAL_IF_FAIL(data != NULL, FALSE);

  // On failure g_utf8_validate leaves end at the first byte it could not accept. A 10-byte buffer
  // ending in E2 82 stops at offset 8, and those 2 bytes go to the tail check.
  const gchar *text = static_cast<const gchar *>(data);
  const gchar *end = nullptr;
  if (g_utf8_validate(text, static_cast<gssize>(length), &end)) return TRUE;
  // A buffer cut from the head of a file may end inside a character; that alone says nothing.
  // (g_utf8_get_char_validated cannot tell this apart: it reports a NUL byte as "partial" too.)
  if (is_incomplete_utf8_tail(reinterpret_cast<const guchar *>(end), length - static_cast<gsize>(end - text)))
    return TRUE;

  // An all-zero mbstate_t is the initial conversion state; mbrtowc carries it from one character
  // to the next.
  mbstate_t state;
  memset(&state, 0, sizeof state);
  for (gsize pos = 0; pos < length;) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, text + pos, length - pos, &state);
    // 0 means a NUL character and -1 an invalid sequence. Neither may reach the addition below,
    // which needs a real byte count.
    if (n == 0 || n == static_cast<size_t>(-1)) return FALSE;
    // -2 means the remaining bytes begin a character without finishing it, which is accepted like
    // the cut UTF-8 tail above.
    if (n == static_cast<size_t>(-2)) return TRUE;
    // Newline and tab are white space but not printable, hence both tests.
    if (!iswspace(static_cast<wint_t>(wc)) && !iswprint(static_cast<wint_t>(wc))) return FALSE;
    pos += n;
  }
  return TRUE;
}

bool morvek::mimemagic::value_in_range(const guint8 *data, gsize length, guint64 start, guint64 range,
                                       const guint8 *value, guint32 value_length, const guint8 *mask,
                                       Budget &budget) {
  // start is compared with length before the subtraction, which would otherwise wrap around.
  if (range == 0 || budget.spent() || start > length || length - start < value_length) return false;
  if (value_length == 0) return true;
  // Last offset to try, inclusive. With length 10, start 2, range 20 and a 4-byte value it is
  // min(21, 6) = 6.
  const guint64 last = std::min<guint64>(start + range - 1, length - value_length);
  if (!mask && start == last) {
    // Most rules look at one offset, and most miss on the first byte.
    const guint8 *d = data + start;
    guint32 i = 0;
    while (i < value_length && d[i] == value[i]) ++i;
    budget.take(i + 1);
    return i == value_length;
  }
  if (!mask) {
    // Most rules miss on their first byte: let memchr skip to the offsets where it fits.
    const guint8 *p = data + start, *end = data + last + 1;
    // Hits lie at or before last, so a full comparison from any of them stays inside the data.
    while (p < end) {
      const auto *hit = static_cast<const guint8 *>(memchr(p, value[0], static_cast<size_t>(end - p)));
      budget.take(static_cast<guint64>((hit ? hit : end) - p) + 1);
      if (!hit) return false;
      guint32 i = 1;
      while (i < value_length && hit[i] == value[i]) ++i;
      budget.take(i);
      // Tested before the budget, so a match found with its last bytes still counts.
      if (i == value_length) return true;
      if (budget.spent()) return false;
      // Resumes one byte after the hit because candidates may overlap: "aab" in "aaab" fails at
      // offset 0 and matches at 1.
      p = hit + 1;
    }
    return false;
  }
  // A mask may leave bits of the first byte open, so memchr cannot skip ahead and each offset is
  // compared. Data 4F fits value 40 under mask F0, since the differing bits 0F are masked out.
  for (guint64 offset = start; offset <= last; ++offset) {
    const guint8 *d = data + offset;
    guint32 i = 0;
    while (i < value_length && ((d[i] ^ value[i]) & mask[i]) == 0) ++i;
    budget.take(i + 1);
    if (i == value_length) return true;
    if (budget.spent()) return false;
  }
  return false;
}
