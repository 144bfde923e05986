/*
 * Supplies the widget library's checked allocation and its C string helpers, whose results are
 * newly allocated except for interned strings. The allocators pass size and count through one
 * overflow check before GLib sees the product. The text functions that edit build their result in
 * a std::string and hand out a g_strndup copy, so callers free with g_free. The strftime wrapper
 * converts its format to the locale's encoding, expands one conversion at a time so that it can
 * apply its own padding flags, and converts the whole result back to UTF-8.
 */
#include "widgets/strings.h"

#include <cstring>
#include <string>

#include "util/check.h"

namespace {

// Checked before every allocation: a wrapped product would hand back a block far shorter than the
// caller is about to fill.
void check_product(const char *function, gsize size, gsize count) {
  // Dividing keeps the test itself from wrapping, and the zero test keeps it from dividing by
  // zero. With a 64-bit gsize and size 8, a count of 2^61 is refused, since the product 2^64 would
  // wrap to 0. g_error aborts, so callers need no error path.
  if (size != 0 && count > G_MAXSIZE / size)
    g_error("%s: OOM: Allocation of too many objects or too big objects: %lu objects of size %lu", function,
            static_cast<unsigned long>(count), static_cast<unsigned long>(size));
}

}  // namespace

gpointer zub_malloc_n(gsize size, gsize count) {
  check_product("zub_malloc_n", size, count);
  // A zero size or count gives NULL, as g_malloc(0) does, so NULL here means an empty block and
  // not a failure.
  return g_malloc(size * count);
}

gpointer zub_malloc0_n(gsize size, gsize count) {
  check_product("zub_malloc_n", size, count);
  return g_malloc0(size * count);
}

gpointer zub_realloc_n(gpointer mem, gsize size, gsize count) {
  check_product("zub_realloc_n", size, count);
  // A zero product frees mem and returns NULL; the old pointer must not be used afterwards.
  return g_realloc(mem, size * count);
}

void zub_slist_free_full(GSList *list, GDestroyNotify free_func) { g_slist_free_full(list, free_func); }

gboolean zub_str_is_equal(const gchar *a, const gchar *b) {
  // With at least one side NULL, the pointers are equal only when both are.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

gchar *zub_str_replace(const gchar *str, const gchar *pattern, const gchar *replacement) {
  MK_RETURN_VAL_IF_FAIL(str != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(pattern != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(replacement != NULL, nullptr);
  const size_t pattern_len = std::strlen(pattern);
  // strstr finds an empty pattern at p itself, so the loop below would never advance.
  if (pattern_len == 0) return g_strdup(str);
  std::string result;
  const gchar *p = str;
  // The search resumes behind each hit in the source, so inserted text is never searched again.
  // Replacing "aa" by "b" in "aaa" takes the hit at 0, goes on at index 2 and ends as "ba".
  for (const gchar *hit; (hit = std::strstr(p, pattern)) != nullptr; p = hit + pattern_len) {
    result.append(p, hit);
    result.append(replacement);
  }
  result.append(p);
  return g_strndup(result.data(), result.size());
}

gchar *zub_str_elide_underscores(const gchar *text) {
  MK_RETURN_VAL_IF_FAIL(text != NULL, nullptr);
  std::string result;
  // "_Save__as_" becomes "Save_as": the final underscore has no successor, and the break keeps the
  // loop's own increment from stepping past the terminator.
  for (const gchar *p = text; *p != '\0'; ++p) {
    // The character after an underscore is kept whatever it is, so "__" leaves one underscore.
    if (*p == '_' && *++p == '\0') break;
    result.push_back(*p);
  }
  return g_strndup(result.data(), result.size());
}

gchar **zub_strndupv(gchar **strv, gint num) {
  MK_RETURN_VAL_IF_FAIL(strv != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(num >= 0, nullptr);
  // The extra slot holds the terminating NULL. Widening num before adding 1 keeps the largest gint
  // from overflowing.
  auto **result = static_cast<gchar **>(zub_malloc_n(sizeof(gchar *), static_cast<gsize>(num) + 1));
  gint i = 0;
  // A shorter vector than promised ends the copy at its terminator instead of reading past it.
  for (; i < num && strv[i] != nullptr; ++i) result[i] = g_strdup(strv[i]);
  result[i] = nullptr;
  return result;
}

// Interned strings belong to GLib and must not be freed; equal strings give the same pointer, so
// they can be compared by address.
const gchar *zub_intern_string(const gchar *string) { return g_intern_string(string); }

// GLib may keep the given pointer itself, so the string must stay valid and unchanged for the rest
// of the program.
const gchar *zub_intern_static_string(const gchar *string) { return g_intern_static_string(string); }

namespace {

constexpr const char kStandardConversions[] = "aAbBcdHIjmMpSUwWxXyYZ";
constexpr const char kNumericConversions[] = "dHIjmMSUwWyY";

// strchr also matches the set's terminator, hence the separate test for '\0'.
bool is_one_of(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

gchar *locale_to_utf8(const std::string &text) {
  return g_locale_to_utf8(text.data(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr);
}

}  // namespace

gchar *zub_strdup_strftime(const gchar *format, const struct tm *tm) {
  MK_RETURN_VAL_IF_FAIL(format != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(tm != NULL, nullptr);

  gchar *locale_format = g_locale_from_utf8(format, -1, nullptr, nullptr, nullptr);
  if (locale_format == nullptr) return nullptr;

  std::string result;
  const gchar *p = locale_format;
  while (*p != '\0') {
    if (*p != '%') {
      result.push_back(*p++);
      continue;
    }
    ++p;
    char flag = '\0';
    char modifier = '\0';
    switch (*p) {
      case '\0':
        g_warning("Trailing %% passed to zub_strdup_strftime");
        result.push_back('%');
        continue;
      case '%':
        result.push_back('%');
        ++p;
        continue;
      case '-':
      case '_':
        flag = *p++;
        break;
      default:
        break;
    }
    // The order is fixed: the padding flag first, then E or O, then the conversion letter.
    if (*p == 'E' || *p == 'O') modifier = *p++;
    if (*p == '\0') {
      g_warning("Unfinished %%%c modifier passed to zub_strdup_strftime", modifier != '\0' ? modifier : flag);
      break;
    }
    const char conversion = *p++;
    if (!is_one_of(conversion, kStandardConversions))
      g_warning("zub_strdup_strftime does not support non-standard escape code %%%c", conversion);

    char single[4] = {'%', 0, 0, 0};
    // The flag is left out because strftime does not get to see it: "%-d" is passed on as "%d",
    // and "%-Ey" as "%Ey". Four bytes hold the longest case with its terminator.
    single[1] = modifier != '\0' ? modifier : conversion;
    if (modifier != '\0') single[2] = conversion;
    char buffer[512];
    size_t len = strftime(buffer, sizeof buffer, single, tm);
    // strftime answers 0 for an overlong result as well as for an empty one.
    if (len == 0) buffer[0] = '\0';

    const char *piece = buffer;
    if (flag != '\0') {
      if (!is_one_of(conversion, kNumericConversions))
        g_warning("zub_strdup_strftime does not support modifier for non-numeric escape code %%%c%c", flag, conversion);
      // Every leading zero but the last digit goes ('-') or becomes a blank ('_').
      size_t zeros = 0;
      while (piece[zeros] == '0' && g_ascii_isdigit(piece[zeros + 1])) ++zeros;
      // For the 5th, "%d" yields "05", so "%-d" appends "5" and "%_d" appends " 5". For minute 0,
      // "00" has one strippable zero and the last digit stays.
      if (flag == '_') result.append(zeros, ' ');
      piece += zeros;
    }
    result.append(piece);
  }
  g_free(locale_format);
  return locale_to_utf8(result);
}
