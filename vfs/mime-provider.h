// The abstract MIME rule provider. The MIME database asks one provider per data folder's "mime"
// folder; each concrete provider answers the same eight questions from its own file format:
// MorvekVfsMimeCache (vfs/mime-cache.h) from the binary "mime.cache", MorvekVfsMimeLegacy
// (vfs/mime-legacy.h) from the text files "globs", "aliases", "subclasses" and "magic".
//
// Threads: a provider is filled completely by its constructor and never changes afterwards, so every
// operation may be called from any number of threads at once without a lock. Type strings returned by
// a provider belong to it and stay valid as long as the provider lives.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

// The three kinds of file-name rules.
typedef enum {
  MORVEK_VFS_MIME_NAME_LITERAL,
  MORVEK_VFS_MIME_NAME_SUFFIX,
  MORVEK_VFS_MIME_NAME_GLOB,
} MorvekVfsMimeNameRule;

// One type that a name rule gives, with the rule's weight (50 where the files give none).
typedef struct {
  const gchar *type;
  gint weight;
} MorvekVfsMimeNameMatch;

#define MORVEK_VFS_TYPE_MIME_PROVIDER (morvek_vfs_mime_provider_get_type())
G_DECLARE_DERIVABLE_TYPE(MorvekVfsMimeProvider, morvek_vfs_mime_provider, MORVEK_VFS, MIME_PROVIDER, GObject)

struct _MorvekVfsMimeProviderClass {
  GObjectClass __parent__;

  // Type of the first magic rule that matches the data (and its priority through priority, which
  // may be NULL), or NULL.
  const gchar *(*lookup_data)(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length, gint *priority);
  // Type of an exact file-name rule, or NULL.
  const gchar *(*lookup_literal)(MorvekVfsMimeProvider *provider, const gchar *filename);
  // Type of a suffix rule for the UTF-8 tail of a name (starting at a stop character), or NULL.
  // With ignore_case the tail is lower-cased character by character before the lookup.
  const gchar *(*lookup_suffix)(MorvekVfsMimeProvider *provider, const gchar *suffix, gboolean ignore_case);
  // Type of the first glob pattern that matches the name, or NULL.
  const gchar *(*lookup_glob)(MorvekVfsMimeProvider *provider, const gchar *filename);
  // The type an alias stands for, or NULL when the name is no alias here.
  const gchar *(*lookup_alias)(MorvekVfsMimeProvider *provider, const gchar *mime_type);
  // Writes at most max_parents direct parents of the type into parents; returns how many.
  guint (*lookup_parents)(MorvekVfsMimeProvider *provider, const gchar *mime_type, const gchar **parents,
                          guint max_parents);
  // New GList of characters (GUINT_TO_POINTER, each below 128 and listed once) that begin a suffix
  // rule. Free with g_list_free.
  GList *(*get_stop_characters)(MorvekVfsMimeProvider *provider);
  // How many leading bytes of a file the magic rules can look at.
  gsize (*get_max_buffer_extents)(MorvekVfsMimeProvider *provider);
  // Every type that rules of one kind give for text (the name, or for suffix rules the tail from a
  // stop character), in the order of the rules, at most max_matches. With folded, text is already
  // in lower case and rules that must match case-sensitively are passed over. The base class
  // answers with the one type of the single lookups above, at weight 50.
  guint (*lookup_name_matches)(MorvekVfsMimeProvider *provider, MorvekVfsMimeNameRule rule, const gchar *text,
                               gboolean folded, MorvekVfsMimeNameMatch *matches, guint max_matches);
  // As lookup_data, but among the matching rules of the highest priority one for a type in types
  // (n_types of them) is preferred to those tried before it. The base class calls lookup_data.
  const gchar *(*lookup_data_preferring)(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length,
                                         const gchar *const *types, guint n_types, gint *priority);
};

// Convenience wrappers that dispatch through the class.
const gchar *morvek_vfs_mime_provider_lookup_data(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length,
                                                  gint *priority);
const gchar *morvek_vfs_mime_provider_lookup_literal(MorvekVfsMimeProvider *provider, const gchar *filename);
const gchar *morvek_vfs_mime_provider_lookup_suffix(MorvekVfsMimeProvider *provider, const gchar *suffix,
                                                    gboolean ignore_case);
const gchar *morvek_vfs_mime_provider_lookup_glob(MorvekVfsMimeProvider *provider, const gchar *filename);
const gchar *morvek_vfs_mime_provider_lookup_alias(MorvekVfsMimeProvider *provider, const gchar *mime_type);
guint morvek_vfs_mime_provider_lookup_parents(MorvekVfsMimeProvider *provider, const gchar *mime_type,
                                              const gchar **parents, guint max_parents);
GList *morvek_vfs_mime_provider_get_stop_characters(MorvekVfsMimeProvider *provider);
gsize morvek_vfs_mime_provider_get_max_buffer_extents(MorvekVfsMimeProvider *provider);
const gchar *morvek_vfs_mime_provider_lookup_data_preferring(MorvekVfsMimeProvider *provider, gconstpointer data,
                                                            gsize length, const gchar *const *types, guint n_types,
                                                            gint *priority);
guint morvek_vfs_mime_provider_lookup_name_matches(MorvekVfsMimeProvider *provider, MorvekVfsMimeNameRule rule,
                                                   const gchar *text, gboolean folded,
                                                   MorvekVfsMimeNameMatch *matches, guint max_matches);

// Whether data without a magic match counts as plain text: valid UTF-8 (an incomplete character at the
// very end allowed), or else a run of white-space and printable characters of the current locale
// without NUL bytes. Empty data is text.
gboolean morvek_vfs_mime_data_looks_like_text(gconstpointer data, gsize length);

G_END_DECLS

#ifdef __cplusplus
namespace morvek::mimemagic {

// The work of one magic lookup, counted in bytes looked at. Real rules look at a few hundred
// thousand bytes of a full buffer at most; crafted ones (children shared so that one subtree is
// tried over and over, long values over long ranges) would otherwise make one lookup take hours,
// however few the rules. A lookup that has spent its budget matches nothing more.
class Budget {
 public:
  static constexpr guint64 kBytes = guint64(1) << 22;
  bool spent() const { return left_ == 0; }
  void take(guint64 bytes) { left_ = bytes >= left_ ? 0 : left_ - bytes; }

 private:
  guint64 left_ = kBytes;
};

// Whether value (each byte under mask, when there is one) lies in data at an offset from start to
// start + range - 1 that leaves room for all of it. An empty value matches at start.
bool value_in_range(const guint8 *data, gsize length, guint64 start, guint64 range, const guint8 *value,
                    guint32 value_length, const guint8 *mask, Budget &budget);

}  // namespace morvek::mimemagic
#endif
