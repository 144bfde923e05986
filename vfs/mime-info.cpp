/*
 * Keeps a MIME type as a small reference-counted record that holds its name and works out its
 * description and icon name on first request. The description comes from a per-type XML resource
 * read by a small GMarkup parser, with fallbacks built from the type name; the icon name comes
 * from probing an icon theme from the most specific name to the most general. Both results are
 * cached in the record through atomic pointers, and callers get borrowed strings. A cached pointer
 * may be heap memory, a fixed constant or the record's own name, so code that frees one must first
 * tell which it is.
 */
#include "vfs/mime-info.h"

#include <glib/gi18n-lib.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "util/check.h"
#include "util/util.h"
#include "vfs/extra-resource.h"

struct _MorvekVfsMimeInfo {
  gint ref_count;
  gchar *comment;    // nullptr until asked; may be the record's own name
  gchar *icon_name;  // nullptr until asked; may be one of the fixed names
  // The NUL-terminated type name follows the record in the same allocation.
};

namespace {

// The name starts right after the struct, so the record and its name live and die as one block.
// The const is cast away because the constructor writes through this pointer and the comment field
// may store it.
inline gchar *name_of(const MorvekVfsMimeInfo *info) {
  return reinterpret_cast<gchar *>(const_cast<MorvekVfsMimeInfo *>(info) + 1);
}

// Icon names that so many types share that a copy per record would be waste.
const gchar kBlockdev[] = "gnome-fs-blockdev";
const gchar kChardev[] = "gnome-fs-chardev";
const gchar kDirectory[] = "gnome-fs-directory";
const gchar kFifo[] = "gnome-fs-fifo";
const gchar kSocket[] = "gnome-fs-socket";
const gchar kRegular[] = "gnome-fs-regular";
const gchar kOctetStream[] = "gnome-mime-application-octet-stream";
const gchar *const kGenericIcons[] = {"audio-x-generic",   "font-x-generic", "image-x-generic",
                                      "package-x-generic", "text-x-generic", "video-x-generic"};

// Maps the part after "inode/" to one of the shared icon constants above; the pointers themselves
// matter, since ownership is decided by address.
struct InodeIcon {
  const gchar *subtype;
  const gchar *icon;
};
constexpr InodeIcon kInodeIcons[] = {{"blockdevice", kBlockdev},
                                     {"chardevice", kChardev},
                                     {"directory", kDirectory},
                                     {"fifo", kFifo},
                                     {"socket", kSocket}};

// Compares addresses, not text: a heap copy spelling "text-x-generic" is not fixed and must still
// be freed. This works only while the icon chooser returns these very pointers for shared names.
bool is_fixed_icon_name(const gchar *name) {
  if (name == kRegular || name == kOctetStream) return true;
  for (const InodeIcon &entry : kInodeIcons)
    if (name == entry.icon) return true;
  for (const gchar *generic : kGenericIcons)
    if (name == generic) return true;
  return false;
}

void free_icon_name(gchar *name) {
  if (name && !is_fixed_icon_name(name)) g_free(name);
}

}  // namespace

// Registers ref as the boxed copy function, so copying a boxed value shares the record and its
// caches instead of duplicating them.
G_DEFINE_BOXED_TYPE(MorvekVfsMimeInfo, morvek_vfs_mime_info, morvek_vfs_mime_info_ref, morvek_vfs_mime_info_unref)

MorvekVfsMimeInfo *morvek_vfs_mime_info_new(const gchar *name, gssize length) {
  MK_RETURN_VAL_IF_FAIL(name != NULL, nullptr);
  // With a length of zero or more, exactly that many bytes are copied and name need not be
  // NUL-terminated; a negative length means a terminated string. The extra byte allocated below
  // holds the terminator, so "text/plain" takes the struct size plus 11.
  gsize n = length < 0 ? strlen(name) : static_cast<gsize>(length);
  auto *info = static_cast<MorvekVfsMimeInfo *>(g_malloc(sizeof(MorvekVfsMimeInfo) + n + 1));
  info->ref_count = 1;
  info->comment = nullptr;
  info->icon_name = nullptr;
  memcpy(name_of(info), name, n);
  name_of(info)[n] = '\0';
  return info;
}

MorvekVfsMimeInfo *morvek_vfs_mime_info_ref(MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  g_atomic_int_inc(&info->ref_count);
  return info;
}

// Accepts nullptr. Only the thread that drops the last reference goes past the first line, so the
// fields can be read there without atomics.
void morvek_vfs_mime_info_unref(MorvekVfsMimeInfo *info) {
  if (!info || !g_atomic_int_dec_and_test(&info->ref_count)) return;
  // When the comment fell back to the name it points inside this very block, and passing it to
  // g_free would corrupt the heap.
  if (info->comment != name_of(info)) g_free(info->comment);
  free_icon_name(info->icon_name);
  g_free(info);
}

const gchar *morvek_vfs_mime_info_get_name(const MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  return name_of(info);
}

// Splits at the first slash: "text/plain" gives "text". A name without a slash is returned whole,
// here and as the subtype. The caller frees the result.
gchar *morvek_vfs_mime_info_get_media(const MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  const gchar *name = name_of(info);
  const gchar *slash = strchr(name, '/');
  return slash ? g_strndup(name, static_cast<gsize>(slash - name)) : g_strdup(name);
}

gchar *morvek_vfs_mime_info_get_subtype(const MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  const gchar *name = name_of(info);
  const gchar *slash = strchr(name, '/');
  return g_strdup(slash ? slash + 1 : name);
}

// Multiplies by 31 and adds each byte, with unsigned wrap-around: "a/b" gives 97, then 97*31+47 =
// 3054, then 3054*31+98 = 94772. An empty name hashes to 0. It reads only the name, as the
// equality function does, so equal infos hash alike.
guint morvek_vfs_mime_info_hash(gconstpointer info) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, 0);
  const signed char *p = reinterpret_cast<const signed char *>(name_of(static_cast<const MorvekVfsMimeInfo *>(info)));
  guint h = static_cast<guint>(*p);
  if (h != 0)
    for (p++; *p; p++) h = h * 31 + static_cast<guint>(*p);
  return h;
}

gboolean morvek_vfs_mime_info_equal(gconstpointer a, gconstpointer b) {
  if (a == b) return TRUE;
  MK_RETURN_VAL_IF_FAIL(a != NULL && b != NULL, FALSE);
  return strcmp(name_of(static_cast<const MorvekVfsMimeInfo *>(a)),
                name_of(static_cast<const MorvekVfsMimeInfo *>(b))) == 0;
}

/* --------------------------------------------------------------------------------- comments --- */

namespace {

// What the innermost open element is; ignored covers unwanted elements and everything nested in
// them.
enum class ParserState { root, mime_type, comment, ignored };

// State for one parse. The stack mirrors the open elements and keeps root at the bottom;
// best_score is the best locale match so far, 0 while no tagged comment has matched; text holds
// the current winner.
struct CommentParser {
  const gchar *locale;
  std::vector<ParserState> stack{ParserState::root};
  guint best_score = 0;
  bool collecting = false;
  std::string text;
};

void comment_start_element(GMarkupParseContext *, const gchar *element, const gchar **names, const gchar **values,
                           gpointer user_data, GError **error) {
  auto *p = static_cast<CommentParser *>(user_data);
  switch (p->stack.back()) {
    case ParserState::root:
      if (strcmp(element, "mime-type") != 0) {
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Unknown element <%s>"), element);
        return;
      }
      p->stack.push_back(ParserState::mime_type);
      return;
    case ParserState::mime_type:
      if (strcmp(element, "comment") != 0) {
        p->stack.push_back(ParserState::ignored);
        return;
      }
      {
        const gchar *lang = nullptr;
        for (guint i = 0; names[i]; i++)
          if (strcmp(names[i], "xml:lang") == 0) lang = values[i];
        if (lang) {
          // A tagged comment replaces the text only with a strictly higher score, so the first of
          // two equal matches stays and a score of 0 is never taken. With scores 1, 3, 2 in
          // document order, the second comment wins.
          guint score = yorb_locale_match(p->locale, lang);
          p->collecting = score > p->best_score;
          if (p->collecting) p->best_score = score;
        } else {
          // A comment without xml:lang is the fallback: it is taken only until a tagged one has
          // matched, wherever it stands in the document.
          p->collecting = p->best_score == 0;
        }
        // Cleared only when this comment is taken, so a rejected one leaves the earlier winner
        // intact.
        if (p->collecting) p->text.clear();
      }
      p->stack.push_back(ParserState::comment);
      return;
    case ParserState::comment:
    case ParserState::ignored:
      p->stack.push_back(ParserState::ignored);
      return;
  }
}

// The top of the stack decides which name may close. An ignored element is popped without a name
// check, since GMarkup itself rejects unbalanced tags.
void comment_end_element(GMarkupParseContext *, const gchar *element, gpointer user_data, GError **error) {
  auto *p = static_cast<CommentParser *>(user_data);
  auto expect = [&](const gchar *name) {
    if (strcmp(element, name) == 0) return true;
    g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Unknown closing element <%s>"), element);
    return false;
  };
  switch (p->stack.back()) {
    case ParserState::root:
      g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                          _("End element handler called while in root context"));
      return;
    case ParserState::mime_type:
      if (!expect("mime-type")) return;
      break;
    case ParserState::comment:
      if (!expect("comment")) return;
      p->collecting = false;
      break;
    case ParserState::ignored:
      break;
  }
  p->stack.pop_back();
}

void comment_text(GMarkupParseContext *, const gchar *text, gsize length, gpointer user_data, GError **) {
  auto *p = static_cast<CommentParser *>(user_data);
  // GMarkup may deliver one element's text in several pieces, hence the append. Text inside a
  // child of the comment is skipped, because the top of the stack is then ignored.
  if (p->stack.back() == ParserState::comment && p->collecting) p->text.append(text, length);
}

}  // namespace

gchar *_morvek_vfs_mime_parser_parse_comment_text(const gchar *text, gsize length, const gchar *locale,
                                                  GError **error) {
  MK_RETURN_VAL_IF_FAIL(text != NULL || length == 0, nullptr);
  static const GMarkupParser kParser = {comment_start_element, comment_end_element, comment_text, nullptr, nullptr};
  CommentParser parser;
  parser.locale = locale ? locale : "C";
  GMarkupParseContext *context = g_markup_parse_context_new(&kParser, G_MARKUP_TREAT_CDATA_AS_TEXT, &parser, nullptr);
  // The parser can report success and set an error at once (a NUL byte inside CDATA does that), so
  // the error decides, whether or not the caller wants it.
  GError *local = nullptr;
  gboolean ok = g_markup_parse_context_parse(context, text ? text : "", static_cast<gssize>(length), &local);
  // Ending the parse is what reports unclosed elements and empty documents, so empty input yields
  // nullptr and an error.
  if (ok && !local) ok = g_markup_parse_context_end_parse(context, &local);
  g_markup_parse_context_free(context);
  if (!ok || local) {
    if (!local) g_set_error_literal(&local, G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE, "Comment file could not be parsed");
    g_propagate_error(error, local);
    return nullptr;
  }
  // A well-formed document in which no comment was taken gives an empty string, not nullptr;
  // nullptr is kept for failure.
  return g_strndup(parser.text.data(), parser.text.size());
}

gchar *_morvek_vfs_mime_parser_parse_comment(const gchar *filename, GError **error) {
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  gchar *contents;
  gsize length;
  if (!g_file_get_contents(filename, &contents, &length, error)) return nullptr;
  // Passing nullptr to setlocale queries the current message locale without changing it.
  gchar *comment = _morvek_vfs_mime_parser_parse_comment_text(contents, length, setlocale(LC_MESSAGES, nullptr), error);
  g_free(contents);
  return comment;
}

// The returned string is borrowed and, once published, stays the same until the last reference
// goes.
const gchar *morvek_vfs_mime_info_get_comment(MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  auto *cached = static_cast<gchar *>(g_atomic_pointer_get(&info->comment));
  if (cached) return cached;

  const gchar *name = name_of(info);
  gchar *comment = nullptr;
  gchar *relative = g_strdup_printf("mime/%s.xml", name);
  if (gchar *file = extra_resource_lookup(YORB_RESOURCE_DATA, relative)) {
    comment = _morvek_vfs_mime_parser_parse_comment(file, nullptr);
    g_free(file);
  }
  g_free(relative);

  static constexpr gchar kExtensionPrefix[] = "application/x-extension-";
  if (!comment) {
    // The sizeof counts the terminator, so subtracting 1 skips exactly the 24 prefix characters:
    // "application/x-extension-foo" becomes "foo document" before translation.
    if (g_str_has_prefix(name, kExtensionPrefix))
      comment = g_strdup_printf(_("%s document"), name + sizeof kExtensionPrefix - 1);
    else
      comment = name_of(info);
  }

  // Infos travel between threads; whoever publishes first wins and the other result is dropped.
  if (!g_atomic_pointer_compare_and_exchange(&info->comment, nullptr, comment)) {
    if (comment != name_of(info)) g_free(comment);
    return static_cast<gchar *>(g_atomic_pointer_get(&info->comment));
  }
  return comment;
}

/* ------------------------------------------------------------------------------- icon names --- */

static gchar *choose_icon_name(const gchar *name, GtkIconTheme *theme) {
  // Returns either a fixed constant or a new string, which free_icon_name can tell apart. For
  // "text/x-foo" the theme is asked for "text-x-foo", "text-x-generic", "gnome-mime-text-x-foo"
  // and "gnome-mime-text", then the regular file icon. The octet-stream name is the last resort
  // and is returned without asking the theme.
  auto has = [theme](const gchar *icon) { return gtk_icon_theme_has_icon(theme, icon) != FALSE; };
  const gchar *slash = strchr(name, '/');
  std::string media = slash ? std::string(name, static_cast<gsize>(slash - name)) : std::string(name);
  std::string subtype = slash ? std::string(slash + 1) : std::string(name);

  if (media == "inode") {
    for (const InodeIcon &entry : kInodeIcons)
      if (subtype == entry.subtype) return const_cast<gchar *>(has(entry.icon) ? entry.icon : kOctetStream);
    return const_cast<gchar *>(kOctetStream);
  }

  std::string candidate = media + "-" + subtype;
  if (has(candidate.c_str())) return g_strdup(candidate.c_str());
  candidate = media + "-x-generic";
  if (has(candidate.c_str())) {
    // Swaps the matching text for the shared constant, so the common generic names need no copy
    // and pass the address test when freed.
    for (const gchar *generic : kGenericIcons)
      if (candidate == generic) return const_cast<gchar *>(generic);
    return g_strdup(candidate.c_str());
  }
  candidate = "gnome-mime-" + media + "-" + subtype;
  if (has(candidate.c_str())) return g_strdup(candidate.c_str());
  candidate = "gnome-mime-" + media;
  if (has(candidate.c_str())) return g_strdup(candidate.c_str());
  return const_cast<gchar *>(has(kRegular) ? kRegular : kOctetStream);
}

// The cache does not record which theme it was filled from: a later call with another theme
// returns the same name until the cache is invalidated.
const gchar *morvek_vfs_mime_info_lookup_icon_name(MorvekVfsMimeInfo *info, GtkIconTheme *icon_theme) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  // The stringified expression is the critical message; keep its spacing.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GTK_IS_ICON_THEME (icon_theme), nullptr);
  // clang-format on
  auto *cached = static_cast<gchar *>(g_atomic_pointer_get(&info->icon_name));
  if (cached) return cached;
  gchar *icon = choose_icon_name(name_of(info), icon_theme);
  if (!g_atomic_pointer_compare_and_exchange(&info->icon_name, nullptr, icon)) {
    free_icon_name(icon);
    return static_cast<gchar *>(g_atomic_pointer_get(&info->icon_name));
  }
  return icon;
}

// Detaches the name atomically before freeing it, so two callers cannot free it twice; the next
// lookup chooses afresh. A name borrowed earlier may be freed here and must not be used
// afterwards.
void _morvek_vfs_mime_info_invalidate_icon_name(MorvekVfsMimeInfo *info) {
  MK_RETURN_IF_FAIL(info != NULL);
  free_icon_name(static_cast<gchar *>(g_atomic_pointer_exchange(&info->icon_name, nullptr)));
}

// Drops one reference per element and frees the list cells, so the list must own a reference for
// each entry.
void morvek_vfs_mime_info_list_free(GList *info_list) {
  g_list_free_full(info_list, reinterpret_cast<GDestroyNotify>(morvek_vfs_mime_info_unref));
}
