/*
 * Finds, makes and stores thumbnails of files in a cache under the home folder, one subfolder per
 * size. Building a factory fills a table from MIME type to command template; lookups turn a file's
 * URI into a cache path and accept the image there if its recorded URI and time still match.
 * Generating tries the JPEG route by file name first, then the type's command through a shell with
 * a time limit, and stores the result under a temporary name that is renamed into place. A failure
 * is stored too, as a marker that keeps the file from being tried again until it changes.
 */
#include "vfs/thumb-factory.h"

#include <glib/gstdio.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"
#include "widgets/bounded-image.h"
#include "widgets/md5.h"
#include "widgets/pixbuf.h"
#include "util/rc.h"
#include "util/ref-ptr.h"
#include "util/util.h"
#include "vfs/exec.h"
#include "vfs/extra-resource.h"
#include "vfs/internal-command.h"
#include "vfs/io.h"
#include "vfs/mime-database.h"
#include "vfs/errors.h"
#include "vfs/thumb-jpeg.h"

using morvek::GCharPtr;
using morvek::RefPtr;

namespace {

// Size of the URI buffers on the stack in this code. uri_of passes this constant and not the real
// size, so a buffer handed to it must be at least this long.
constexpr gsize kUriBufferSize = 12289;

// One row of the table below. With a program set, templ holds only its arguments, and the row
// counts only if the program is found in PATH; with a null program, templ is the whole command and
// is registered unconditionally. The types are separated by semicolons.
struct Builtin {
  const char *program;
  const char *templ;
  const char *types;
};

// Shared by two rows of the table, so that both cover the same types and the later row replaces
// the earlier one for each of them.
constexpr const char kFontTypes[] =
    "application/x-font-otf;application/x-font-pcf;application/x-font-ttf;application/x-font-type1";

// The order of rows matters: registering a type again overwrites its command, so for the font
// types the last row wins over gnome-thumbnail-font even when that program is installed.
constexpr Builtin kBuiltins[] = {
    {"evince-thumbnailer", "-s %s %u %o", "application/pdf;application/x-dvi"},
    {"totem-video-thumbnailer", "-s %s %u %o",
     "application/ogg;application/vnd.rn-realmedia;application/x-extension-m4a;application/x-extension-mp4;"
     "application/x-matroska;application/x-ogg;application/x-shockwave-flash;application/x-shorten;"
     "audio/x-pn-realaudio;image/vnd.rn-realpix;misc/ultravox;video/3gpp;video/dv;video/mp4;video/mpeg;"
     "video/msvideo;video/quicktime;video/vnd.rn-realvideo;video/x-anim;video/x-avi;video/x-flc;video/x-fli;"
     "video/x-mpeg;video/x-ms-asf;video/x-ms-wmv;video/x-msvideo;video/x-nsv"},
    {"gsf-office-thumbnailer", "-i %i -o %o -s %s",
     "application/vnd.ms-excel;application/vnd.ms-powerpoint;application/vnd.oasis.opendocument.presentation;"
     "application/vnd.oasis.opendocument.presentation-template;application/vnd.oasis.opendocument.spreadsheet;"
     "application/vnd.oasis.opendocument.spreadsheet-template;application/vnd.oasis.opendocument.text;"
     "application/vnd.oasis.opendocument.text-template"},
    {"gnome-thumbnail-font", "%u %o", kFontTypes},
    {"gnome-theme-thumbnailer", "%u %o", "application/x-gnome-theme;application/x-gnome-theme-installed"},
    // The program's own font thumbnailer, by its bare name: it is an internal command.
    {nullptr, "quembrit-vfs-font-thumbnailer-1 -i %i -o %o -s %s", kFontTypes},
};

// Atomic because the setter and the threads that generate thumbnails may use it at the same time.
// The default is one minute.
std::atomic<guint> command_timeout_ms{60000};

}  // namespace

// Maps a MIME type name to a command template whose % codes are still unexpanded. It is filled
// while the factory is initialised and only read afterwards, which is why the readers take no
// lock; code that changes it later would need one.
struct MorvekVfsThumbFactoryPrivate {
  std::unordered_map<std::string, std::string> thumbnailers;
};

struct _MorvekVfsThumbFactory {
  GObject parent;
  // The box, in pixels, that thumbnails are made for. It also picks the cache folder, so two
  // factories with different boxes in the same size class share their entries.
  gint width;
  gint height;
  // Keeps generation from running a command from the table. The table is filled all the same, and
  // morvek_vfs_thumb_factory_can_thumbnail still consults it.
  gboolean no_commands;
  MorvekVfsThumbFactoryPrivate *priv;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekVfsThumbFactory, morvek_vfs_thumb_factory, G_TYPE_OBJECT, MorvekVfsThumbFactoryPrivate)

enum { PROP_0, PROP_SIZE };

namespace {

// The size class index of width x height, or -1 beyond every class.
gint size_class(gint width, gint height) {
  // Each class reaches half again beyond its nominal side, giving limits of 192, 384 and 768. So
  // 192x192 is class 0, 200x100 is class 1 because of its width alone, and 800x600 has no class.
  for (gint i = 0; i < 3; i++) {
    const gint limit = (128 << i) * 3 / 2;
    if (width <= limit && height <= limit) return i;
  }
  return -1;
}

// Built once, whichever thread comes first, and kept for the life of the process; callers must not
// free it.
const gchar *home_thumbnails() {
  static gchar *root = nullptr;
  if (g_once_init_enter(&root)) g_once_init_leave(&root, g_build_filename(yorb_get_homedir(), ".thumbnails", nullptr));
  return root;
}

// The name depends on the exact URI string and on nothing else, so the same file has the same name
// in each size folder. The extension follows the source: a URI ending in .JPG gives a .jpeg entry,
// others a .png.
std::string thumb_file_name(const gchar *uri) {
  GCharPtr md5(zub_str_get_md5_str(uri));
  return std::string(md5.get()) + (_morvek_vfs_thumb_uri_is_jpeg(uri) ? ".jpeg" : ".png");
}

// Returns a new string with the cache path for the URI, creating the folder on the way, even for a
// plain lookup. With temporary set it also creates an empty file under a unique name beside the
// final one, and the caller must rename or unlink that file.
gchar *thumb_path_for_uri(gint width, gint height, gboolean failed, gboolean temporary, const gchar *uri,
                          GError **error) {
  GCharPtr folder_name(failed ? g_strdup("fail/morvek-vfs") : _morvek_vfs_thumb_size_folder(width, height));
  GCharPtr folder(g_build_filename(home_thumbnails(), folder_name.get(), nullptr));
  if (!yorb_mkdirhier(folder.get(), 0700, error)) return nullptr;
  gchar *path = g_build_filename(folder.get(), thumb_file_name(uri).c_str(), nullptr);
  if (!temporary) return path;
  // The random part comes after the extension, in the same folder, so a later rename stays within
  // one file system and replaces the entry in one step.
  gchar *tmp = g_strconcat(path, ".XXXXXX", nullptr);
  g_free(path);
  const int fd = g_mkstemp(tmp);
  if (fd < 0) {
    // errno is saved first, because the printing and freeing that follow may change it.
    const int serrno = errno;
    fprintf(stderr, "[failed to open tmp_fd %s]\n", tmp);
    g_free(tmp);
    _morvek_vfs_set_g_error_from_errno(error, serrno);
    return nullptr;
  }
  // Only the reserved name is wanted: whatever writes the thumbnail opens the file again by its
  // path.
  close(fd);
  return tmp;
}

std::string size_text(const MorvekVfsInfo *info) { return std::to_string(static_cast<unsigned long long>(info->size)); }
std::string mtime_text(const MorvekVfsInfo *info) { return std::to_string(static_cast<unsigned long>(info->mtime)); }

// Checks the name of the path itself and of each parent up to the root, so that the cache's own
// images are not thumbnailed in turn, which would add entries to the cache for its own entries.
bool path_in_thumbnail_folder(MorvekVfsPath *path) {
  for (MorvekVfsPath *p = path; p != nullptr; p = morvek_vfs_path_get_parent(p)) {
    const gchar *name = morvek_vfs_path_get_name(p);
    if (strcmp(name, ".thumbnails") == 0 || strcmp(name, ".thumblocal") == 0) return true;
  }
  return false;
}

// "$NAME" and "${NAME}" replaced by the variable (nothing when unset); a backslash makes the next
// character literal.
std::string expand_environment(std::string_view text) {
  std::string out;
  auto is_name = [](char c) { return g_ascii_isalnum(c) || c == '_'; };
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    // The backslash itself is dropped, and so is one at the very end of the text, which has no
    // character to protect.
    if (c == '\\') {
      // A dollar sign not followed by a brace or a name character falls through to the last branch
      // and is kept as it stands.
      if (i + 1 < text.size()) out += text[++i];
    } else if (c == '$' && i + 1 < text.size() && (text[i + 1] == '{' || is_name(text[i + 1]))) {
      const bool braced = text[i + 1] == '{';
      size_t j = i + 1 + (braced ? 1 : 0);
      const size_t begin = j;
      while (j < text.size() && is_name(text[j])) j++;
      const std::string name(text.substr(begin, j - begin));
      if (const gchar *value = g_getenv(name.c_str())) out += value;
      // The closing brace is skipped only if it directly follows the name. In "${HOME-x}" the name
      // ends at the dash, so the value is followed by "-x}" unchanged.
      if (braced && j < text.size() && text[j] == '}') j++;
      // Steps back by one because the loop adds one. For "$HOME/bin", j stops at 5 on the slash, i
      // becomes 4, and the next round copies the slash.
      i = j - 1;
    } else {
      out += c;
    }
  }
  return out;
}

// A bare program name is looked up in PATH now and stored with its full path: the runner would
// otherwise look for it among the program's own helpers.
std::string resolve_program(const std::string &command) {
  // Without a space or tab, end is npos and the word is the whole command. A command that starts
  // with a blank gives an empty word and is returned unchanged.
  const size_t end = command.find_first_of(" \t");
  const std::string word = command.substr(0, end);
  // A slash means the command already names a place, and quotes, backslashes, dollars or backticks
  // need the shell to work out the word, so such commands stay as they are.
  if (word.empty() || word.find_first_of("/'\"\\$`") != std::string::npos) return command;
  // Internal commands keep their bare name, which is how they are recognised; a full path from
  // PATH would hide that.
  if (morvek_vfs_internal_command_is_internal(word.c_str())) return command;
  GCharPtr full(g_find_program_in_path(word.c_str()));
  // A program that is not found leaves the command as it was, and the type is still registered
  // with it.
  if (!full) return command;
  return std::string(full.get()) + (end == std::string::npos ? "" : command.substr(end));
}

// A type is registered under its name and under the name the MIME database gives files of that
// type: the tables name many types by an older alias (application/x-font-ttf for what the
// database calls font/ttf), and a file's type never is one.
void add_type(std::unordered_map<std::string, std::string> &map, const gchar *type, const std::string &command) {
  // Plain assignment, so the latest registration of a type wins. The order of the calls in
  // build_registry is therefore the order of rising priority.
  map[type] = command;
  static MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(database, type);
  if (info == nullptr) return;
  const gchar *name = morvek_vfs_mime_info_get_name(info);
  if (strcmp(name, type) != 0) map[name] = command;
  // Released after the map has copied the name into its key, since the name was obtained from this
  // info.
  morvek_vfs_mime_info_unref(info);
}

// Empty pieces, such as the one after a trailing semicolon, and pieces without a slash are
// skipped, so they never become keys.
void add_types(std::unordered_map<std::string, std::string> &map, const gchar *types, const std::string &command) {
  gchar **list = g_strsplit(types, ";", -1);
  for (gchar **t = list; *t != nullptr; t++)
    if (**t != '\0' && strchr(*t, '/') != nullptr) add_type(map, *t, command);
  g_strfreev(list);
}

bool executable_exists(const gchar *try_exec) {
  GCharPtr found(g_path_is_absolute(try_exec) ? g_strdup(try_exec) : g_find_program_in_path(try_exec));
  return found && g_access(found.get(), X_OK) == 0;
}

// Registers the commands of installed thumbnailer descriptions. A file counts only if its type is
// X-Thumbnailer, its TryExec, when given, can be run, and it has both a command key and a MIME
// type list.
void read_description_files(std::unordered_map<std::string, std::string> &map) {
  gchar **names = extra_resource_match(YORB_RESOURCE_DATA, "thumbnailers/*.desktop", TRUE);
  if (names == nullptr) return;
  for (gchar **n = names; *n != nullptr; n++) {
    GCharPtr base(g_path_get_basename(*n));
    // This description is passed over, so the font types keep the command from the built-in table
    // unless another description names them.
    if (strcmp(base.get(), "morvek-vfs-font-thumbnailer-1.desktop") == 0) continue;
    YorbRc *rc = yorb_rc_config_open(YORB_RESOURCE_DATA, *n, TRUE);
    if (rc == nullptr) continue;
    yorb_rc_set_group(rc, "Desktop Entry");
    const gchar *type = yorb_rc_read_entry_untranslated(rc, "Type", nullptr);
    const gchar *try_exec = yorb_rc_read_entry_untranslated(rc, "TryExec", nullptr);
    const gchar *own = yorb_rc_read_entry_untranslated(rc, "X-Thumbnailer-Quembrit-Command-Exec", nullptr);
    const gchar *env = yorb_rc_read_entry_untranslated(rc, "X-Thumbnailer-Quembrit-Env-Exec", nullptr);
    const gchar *plain = yorb_rc_read_entry_untranslated(rc, "X-Thumbnailer-Exec", nullptr);
    const gchar *types = yorb_rc_read_entry_untranslated(rc, "MimeType", nullptr);
    if (type != nullptr && strcmp(type, "X-Thumbnailer") == 0 && (try_exec == nullptr || executable_exists(try_exec))) {
      std::string command;
      // Kept apart from the text, because a key that is present but empty is not the same as no
      // key at all. The first of the three keys that is present wins, and environment variables
      // are expanded only in the second.
      bool have = true;
      if (own != nullptr)
        command = own;
      else if (env != nullptr)
        command = expand_environment(env);
      else if (plain != nullptr)
        command = plain;
      else
        have = false;
      if (have && types != nullptr) add_types(map, types, resolve_program(command));
    }
    // Closed only after add_types has copied what it needs from the strings read above.
    yorb_rc_close(rc);
  }
  g_strfreev(names);
}

// Fills the table from the weakest source to the strongest: the built-in rows, then the formats
// gdk-pixbuf can read, then the description files. A description for image/png thus replaces the
// pixbuf command for it.
void build_registry(std::unordered_map<std::string, std::string> &map) {
  for (const Builtin &row : kBuiltins) {
    if (row.program == nullptr) {
      add_types(map, row.types, row.templ);
      continue;
    }
    GCharPtr full(g_find_program_in_path(row.program));
    // The stored command starts with the full path found now, so a program installed later is
    // noticed only by a factory created after that.
    if (full) add_types(map, row.types, std::string(full.get()) + " " + row.templ);
  }
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *f = formats; f != nullptr; f = f->next) {
    gchar **types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat *>(f->data));
    for (gchar **t = types; t != nullptr && *t != nullptr; t++)
      add_type(map, *t, "quembrit-vfs-pixbuf-thumbnailer-1 %s %i %o %h");
    g_strfreev(types);
  }
  // Only the list is freed; the formats in it belong to gdk-pixbuf.
  g_slist_free(formats);
  read_description_files(map);
}

// Returns the given buffer, not a new string, so the result lives only as long as the caller's
// buffer. Null means the URI could not be written.
gchar *uri_of(const MorvekVfsInfo *info, gchar *buffer) {
  if (morvek_vfs_path_to_uri(info->path, buffer, kUriBufferSize, nullptr) < 0) return nullptr;
  return buffer;
}

// What a thumbnailer command wrote, decoded here in the program: a description file's command may
// well copy its input. It is taken only when it is a regular file of an image of at most the
// pixels allowed for any image: a FIFO would block the open for ever, an image claiming a huge
// size would be decoded whole before it is scaled.
constexpr gint64 kMaxCommandOutputPixels = ZUB_GDK_PIXBUF_MAX_PIXELS;
constexpr gsize kCommandOutputHeadBytes = 1 << 20;

GdkPixbuf *load_command_output(const gchar *path) {
  gint claimed_width = 0, claimed_height = 0;
  // Both sides are widened before multiplying: 65536 x 65536 is 4294967296, which would overflow a
  // 32-bit gint and could slip under the limit.
  if (zub_gdk_pixbuf_get_file_info_within(path, kCommandOutputHeadBytes, &claimed_width, &claimed_height) == nullptr ||
      gint64(claimed_width) * gint64(claimed_height) > kMaxCommandOutputPixels)
    return nullptr;
  return gdk_pixbuf_new_from_file(path, nullptr);
}

// A cache entry, read in the main thread whenever a file is drawn, and every other program of the
// user writes there too. It is taken only as what the cache holds: a PNG (a JPEG for a
// photograph's entry, which the factory writes itself) no larger on a side than the factory
// stores (it keeps an image up to half again its size rather than scale it) or than the largest
// size class other programs write. width 0 loads the entry at its own size.
GdkPixbuf *load_thumbnail_file(const gchar *path, gint factory_width, gint factory_height, gint width, gint height) {
  // For a 1024x1024 factory the second value is 1536; the larger of the two limits counts, so
  // entries of other programs are still accepted by a small factory.
  const gint max_side = std::max<gint>(ZUB_THUMBNAIL_MAX_SIDE, std::max(factory_width, factory_height) * 3 / 2);
  // The format is chosen by the ending, so path must be a final cache name; a temporary one ends
  // in random characters and would be taken for a PNG.
  const gchar *format = g_str_has_suffix(path, ".jpeg") ? "jpeg" : "png";
  return _zub_thumbnail_file_load(path, format, max_side, width, height, nullptr);
}

// The time is written with "%lu", so a time before 1970 comes out as its 64-bit pattern; other
// programs write it signed. Read unsigned, both give back that pattern (a signed reading would
// stop at the largest long, and such a thumbnail or failure marker would never be valid).
bool mtime_matches(const gchar *text, gint64 mtime) {
  // An overflow is reported through errno alone, so a value left by an earlier call has to be
  // cleared first. Text with no number at all is caught by end not having moved.
  errno = 0;
  gchar *end = nullptr;
  // With a 64-bit long, a time of -1 is written as 18446744073709551615. Another program's "-1" is
  // negated by the unsigned parser to that same value, so both match.
  const guint64 value = g_ascii_strtoull(text, &end, 0);
  return end != text && errno == 0 && value == static_cast<guint64>(static_cast<unsigned long>(mtime));
}

// One transparent pixel. The fill is needed because a new pixbuf's memory is not initialised.
// Returns null when memory runs out.
GdkPixbuf *failure_marker() {
  GdkPixbuf *marker = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
  if (marker != nullptr) gdk_pixbuf_fill(marker, 0);
  return marker;
}

}  // namespace

// Every new factory builds its own table, with PATH searches and description files read from disk,
// so creating one is costly and is best done once and kept. The private struct must already be
// constructed here, because its map is filled at once.
static void morvek_vfs_thumb_factory_init(MorvekVfsThumbFactory *factory) {
  factory->priv = morvek_vfs_thumb_factory_get_instance_private(factory);
  build_registry(factory->priv->thumbnailers);
}

static void morvek_vfs_thumb_factory_finalize(GObject *object) {
  G_OBJECT_CLASS(morvek_vfs_thumb_factory_parent_class)->finalize(object);
}

static void morvek_vfs_thumb_factory_set_property(GObject *object, guint prop_id, const GValue *value,
                                                  GParamSpec *pspec) {
  MorvekVfsThumbFactory *factory = MORVEK_VFS_THUMB_FACTORY(object);
  if (prop_id != PROP_SIZE) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  // The three enumeration values give sides of 128, 256 and 512. The property is construct-only,
  // so this runs during g_object_new while both fields are still zero, also when the caller names
  // no size and the default applies.
  const gint side = 128 << CLAMP(g_value_get_enum(value), 0, 2);
  factory->width = MAX(factory->width, side);
  factory->height = MAX(factory->height, side);
}

static void morvek_vfs_thumb_factory_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekVfsThumbFactory *factory = MORVEK_VFS_THUMB_FACTORY(object);
  if (prop_id != PROP_SIZE) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  // Beyond every class the largest class is the nearest truthful answer the enumeration can give.
  const gint klass = size_class(factory->width, factory->height);
  g_value_set_enum(value, klass < 0 ? MORVEK_VFS_THUMB_SIZE_LARGER : klass);
}

static void morvek_vfs_thumb_factory_class_init(MorvekVfsThumbFactoryClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = morvek_vfs_thumb_factory_finalize;
  object_class->set_property = morvek_vfs_thumb_factory_set_property;
  object_class->get_property = morvek_vfs_thumb_factory_get_property;
  g_object_class_install_property(
      object_class, PROP_SIZE,
      g_param_spec_enum("size", "Size", "The desired thumbnail size", MORVEK_VFS_TYPE_THUMB_SIZE,
                        MORVEK_VFS_THUMB_SIZE_NORMAL,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

// Makes a factory whose box is the square of the given size class; the construct property sets
// both sides.
MorvekVfsThumbFactory *morvek_vfs_thumb_factory_new(MorvekVfsThumbSize size) {
  return MORVEK_VFS_THUMB_FACTORY(g_object_new(MORVEK_VFS_TYPE_THUMB_FACTORY, "size", size, nullptr));
}

MorvekVfsThumbFactory *morvek_vfs_thumb_factory_new_internal_only(MorvekVfsThumbSize size) {
  MorvekVfsThumbFactory *factory = morvek_vfs_thumb_factory_new(size);
  factory->no_commands = TRUE;
  return factory;
}

MorvekVfsThumbFactory *morvek_vfs_thumb_factory_new_at_size(gint width, gint height, guint flags) {
  MorvekVfsThumbFactory *factory = MORVEK_VFS_THUMB_FACTORY(g_object_new(MORVEK_VFS_TYPE_THUMB_FACTORY, nullptr));
  // Set after construction and by plain assignment: the property's default has already put a size
  // class's side here, and taking the larger value would turn a 64x64 request into a bigger one.
  factory->width = width;
  factory->height = height;
  factory->no_commands = (flags & MORVEK_VFS_THUMB_FACTORY_NO_COMMANDS) != 0;
  return factory;
}

// Judges by the name alone, ignoring case, not by content or MIME type. The answer decides the
// entry's extension, how its keys are written and how they are checked, so these places must all
// ask this function. The length tests keep the pointer from moving before the start of a short
// string.
gboolean _morvek_vfs_thumb_uri_is_jpeg(const gchar *uri) {
  if (uri == nullptr) return FALSE;
  const gsize n = strlen(uri);
  return (n >= 4 && g_ascii_strcasecmp(uri + n - 4, ".jpg") == 0) ||
         (n >= 5 && g_ascii_strcasecmp(uri + n - 5, ".jpeg") == 0);
}

// Returns a new string: 128x128 gives "normal", 300x200 gives "large", and 800x600, beyond the 768
// limit, gives "800x600".
gchar *_morvek_vfs_thumb_size_folder(gint width, gint height) {
  static const char *names[] = {"normal", "large", "larger"};
  const gint klass = size_class(width, height);
  return klass >= 0 ? g_strdup(names[klass]) : g_strdup_printf("%dx%d", width, height);
}

// Returns a new path string, or null with error set. With temporary set the file already exists,
// empty, and is the caller's to rename or remove.
gchar *morvek_vfs_get_thumb_path(gint width, gint height, gboolean failed, gboolean temporary,
                                 const MorvekVfsInfo *info, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  gchar buffer[kUriBufferSize];
  if (morvek_vfs_path_to_uri(info->path, buffer, sizeof buffer, error) < 0) return nullptr;
  return thumb_path_for_uri(width, height, failed, temporary, buffer, error);
}

gboolean _morvek_vfs_thumb_is_valid(GdkPixbuf *pixbuf, const gchar *uri, const MorvekVfsInfo *info,
                                    const gchar *thumbnail_path) {
  const gchar *thumb_uri = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::URI");
  // A key that is absent does not reject the image; only one that is present and differs does. So
  // an entry written without keys passes this check and the next.
  if (thumb_uri != nullptr && strcmp(thumb_uri, uri) != 0) return FALSE;
  const gchar *thumb_mtime = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::MTime");
  if (thumb_mtime != nullptr && !mtime_matches(thumb_mtime, info->mtime)) return FALSE;
  // A JPEG entry's keys are checked in the file itself, which is why the path is needed; without a
  // path this check is skipped.
  if (thumbnail_path != nullptr && _morvek_vfs_thumb_uri_is_jpeg(uri)) {
    // These strings must outlive jmi, which only points into them.
    std::string size = size_text(info), mtime = mtime_text(info);
    MorvekVfsJpegMetaInfo jmi{nullptr, const_cast<gchar *>(uri), size.data(), mtime.data(),
                              const_cast<MorvekVfsInfo *>(info)};
    if (!morvek_vfs_jpeg_check_thumb_metadata(thumbnail_path, &jmi)) return FALSE;
  }
  return TRUE;
}

// Works in two modes. With neither validation nor a pixbuf asked for, it returns the path where
// the entry would be, whether or not a file is there. Otherwise it loads the entry and returns
// null unless it is valid. Asking for the pixbuf validates it even when validate is FALSE. The
// caller frees the path and releases the pixbuf.
gchar *morvek_vfs_thumb_factory_lookup_thumbnail_any(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                     gboolean validate, GdkPixbuf **pixbuf_return) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_THUMB_FACTORY (factory), nullptr);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  // Cleared before anything can fail, so that on a null return the caller finds no stale pointer.
  if (pixbuf_return != nullptr) *pixbuf_return = nullptr;
  gchar buffer[kUriBufferSize];
  const gchar *uri = uri_of(info, buffer);
  if (uri == nullptr) return nullptr;
  gchar *path = thumb_path_for_uri(factory->width, factory->height, FALSE, FALSE, uri, nullptr);
  if (path == nullptr || (!validate && pixbuf_return == nullptr)) return path;
  GdkPixbuf *pixbuf = load_thumbnail_file(path, factory->width, factory->height, factory->width, factory->height);
  if (pixbuf == nullptr || !_morvek_vfs_thumb_is_valid(pixbuf, uri, info, path)) {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    g_free(path);
    return nullptr;
  }
  if (pixbuf_return != nullptr)
    *pixbuf_return = pixbuf;
  else
    g_object_unref(pixbuf);
  return path;
}

gchar *morvek_vfs_thumb_factory_get_thumbnail_path(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info) {
  return morvek_vfs_thumb_factory_lookup_thumbnail_any(factory, info, FALSE, nullptr);
}

gchar *morvek_vfs_thumb_factory_lookup_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info) {
  return morvek_vfs_thumb_factory_lookup_thumbnail_any(factory, info, TRUE, nullptr);
}

gchar *morvek_vfs_thumb_factory_lookup_thumbnail_pixbuf(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                        GdkPixbuf **pixbuf_return) {
  return morvek_vfs_thumb_factory_lookup_thumbnail_any(factory, info, TRUE, pixbuf_return);
}

gboolean morvek_vfs_thumb_factory_has_failed_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_THUMB_FACTORY (factory), FALSE);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(info != NULL, FALSE);
  gchar buffer[kUriBufferSize];
  const gchar *uri = uri_of(info, buffer);
  if (uri == nullptr) return FALSE;
  GCharPtr path(thumb_path_for_uri(factory->width, factory->height, TRUE, FALSE, uri, nullptr));
  // The cheap test comes first, so that a file without a marker costs no decoding.
  if (!path || !g_file_test(path.get(), G_FILE_TEST_EXISTS)) return FALSE;
  // Width 0 loads the marker at its own size, as there is no point in scaling one pixel.
  GdkPixbuf *pixbuf = load_thumbnail_file(path.get(), factory->width, factory->height, 0, 0);
  if (pixbuf == nullptr) return FALSE;
  // The marker carries the file's time, so once the file has been edited the marker no longer
  // holds and a new attempt is allowed.
  const gboolean valid = _morvek_vfs_thumb_is_valid(pixbuf, uri, info, path.get());
  g_object_unref(pixbuf);
  return valid;
}

// Goes from cheap tests to costly ones: file type, folder, name, table, and last the failure
// marker, which has to be read from disk. A JPEG name is enough by itself, even when the MIME type
// is not known yet.
gboolean morvek_vfs_thumb_factory_can_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_THUMB_FACTORY (factory), FALSE);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(info != NULL, FALSE);
  if (info->type != MORVEK_VFS_FILE_TYPE_REGULAR || info->path == nullptr) return FALSE;
  if (path_in_thumbnail_folder(info->path)) return FALSE;
  gchar buffer[kUriBufferSize];
  const gchar *uri = uri_of(info, buffer);
  if (uri == nullptr) return FALSE;
  bool known = _morvek_vfs_thumb_uri_is_jpeg(uri);
  if (!known && info->mime_info != nullptr)
    known = factory->priv->thumbnailers.count(morvek_vfs_mime_info_get_name(info->mime_info)) != 0;
  return known && !morvek_vfs_thumb_factory_has_failed_thumbnail(factory, info);
}

const gchar *_morvek_vfs_thumb_factory_get_command(MorvekVfsThumbFactory *factory, const gchar *mime_type) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_THUMB_FACTORY (factory), nullptr);
  // clang-format on
  auto it = factory->priv->thumbnailers.find(mime_type);
  // The string belongs to the table, so it must not be freed or used after the factory is gone.
  // Null means no command is registered for this type.
  return it == factory->priv->thumbnailers.end() ? nullptr : it->second.c_str();
}

void morvek_vfs_thumbnail_remove_for_path(MorvekVfsPath *path) {
  MK_RETURN_IF_FAIL(path != NULL);
  GCharPtr uri(morvek_vfs_path_dup_uri(path));
  if (!uri) return;
  const std::string name = thumb_file_name(uri.get());
  // Every size folder, the WIDTHxHEIGHT ones included; the failure markers stay, so that a file
  // that could not be thumbnailed is not tried again under its new name either.
  DIR *dir = opendir(home_thumbnails());
  if (dir == nullptr) return;
  while (struct dirent *entry = readdir(dir)) {
    // The leading dot covers "." and ".." as well as hidden entries.
    if (entry->d_name[0] == '.' || strcmp(entry->d_name, "fail") == 0) continue;
    // Some file systems do not report the type, and a link may lead to a folder, so both are tried
    // as folders.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
    std::string file = std::string(home_thumbnails()) + "/" + entry->d_name + "/" + name;
    // The result is ignored, since having no entry in a given size folder is normal.
    g_unlink(file.c_str());
  }
  closedir(dir);
}

void _morvek_vfs_thumb_factory_install_remover(void) {
  _morvek_vfs_io_ops_set_thumbnail_remover(morvek_vfs_thumbnail_remove_for_path);
}

// Builds the shell line from a template: %s is the width, %h the height, %i the input path, %o the
// output path, %u the input as a URI and %% a percent sign. With a width of 256, "-s %s %u %o"
// becomes "-s 256" followed by the quoted URI and the quoted output path. Returns a new string.
gchar *_morvek_vfs_thumb_factory_expand_template(const gchar *templ, gint width, gint height, const gchar *input,
                                                 const gchar *output) {
  // The line runs through /bin/sh: each path is quoted for the place of the template it lands
  // in, also inside the template's own quotes.
  morvek::ShellLineBuilder out(morvek::ShellLineBuilder::Kind::SHELL);
  auto quoted = [&](const gchar *text) { out.append_values({text}); };
  for (const gchar *p = templ; *p != '\0'; p++) {
    if (*p != '%') {
      out.append(*p);
      continue;
    }
    const gchar c = *++p;
    // A lone percent sign at the end stops here; otherwise the loop's p++ would step past the
    // terminating zero and read on.
    if (c == '\0') break;
    switch (c) {
      case '%':
        out.append('%');
        break;
      case 's':
        out.append(std::to_string(width));
        break;
      case 'h':
        out.append(std::to_string(height));
        break;
      case 'i':
        quoted(input);
        break;
      case 'o':
        quoted(output);
        break;
      case 'u': {
        GCharPtr uri(g_filename_to_uri(input, nullptr, nullptr));
        // A path that cannot be turned into a URI, such as a relative one, leaves nothing in its
        // place.
        if (uri) quoted(uri.get());
        break;
      }
      // An unknown code is dropped together with its percent sign.
      default:
        break;
    }
  }
  return g_strdup(out.line().c_str());
}

// Takes effect from the next command on; one that is already running keeps the deadline it started
// with.
void _morvek_vfs_thumb_factory_set_command_timeout(guint milliseconds) { command_timeout_ms = milliseconds; }

// Runs the line in a shell and blocks until it ends, the time is up or the cancellable is
// triggered. TRUE means it exited by itself with status 0; in the other cases of a started command
// that is still running, its process group is killed and FALSE returned.
gboolean _morvek_vfs_thumb_run_command_line(const gchar *command_line, gint niceness, guint timeout_ms,
                                            GCancellable *cancellable) {
  MK_RETURN_VAL_IF_FAIL(command_line != NULL, FALSE);
  if (g_cancellable_is_cancelled(cancellable)) return FALSE;
  // Everything is allocated before the fork: the caller is a worker thread, and the child may only
  // make async-signal-safe calls.
  GCharPtr line(command_line[0] == '\'' || command_line[0] == '"'
                    ? g_strdup(command_line)
                    : _morvek_vfs_internal_command_build_line(command_line));
  const pid_t pid = fork();
  if (pid < 0) return FALSE;
  if (pid == 0) {
    // A group of its own, so that a timeout kills whatever the shell started too.
    setpgid(0, 0);
    // A failure to lower the priority is ignored on purpose: the command still runs, just at the
    // normal one.
    if (niceness != 0) (void)!nice(niceness);
    execl("/bin/sh", "sh", "-c", line.get(), static_cast<char *>(nullptr));
    // Reached only if the shell could not be started. _exit leaves out the exit handlers and
    // buffered output copied from the parent, which would otherwise run or be written twice, and
    // 127 counts as a failure below.
    _exit(127);
  }
  // Done in the parent as well as in the child, because either may run first and the group has to
  // exist before the kill below aims at it. The call may fail once the child has started the
  // shell, but then the child has already made the group.
  setpgid(pid, pid);

  // Widened before multiplying, because a 32-bit product would overflow above 4294967
  // milliseconds, a little over an hour.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  // A descriptor that becomes readable when the child exits, so poll can wake at once. Where the
  // kernel does not offer it, the result is negative and the loop falls back to short sleeps.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  GPollFD cancel_fd{};
  const bool cancel_pollable = g_cancellable_make_pollfd(cancellable, &cancel_fd);
  int status = 0;
  bool exited = false;
  for (;;) {
    // Asked first in each round, so a child that finished just as the time ran out still counts as
    // finished.
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      exited = true;
      break;
    }
    // An interrupted wait goes round again; another error means the child's status cannot be had,
    // and the run counts as failed.
    if (waited < 0 && errno != EINTR) break;
    if (g_cancellable_is_cancelled(cancellable)) break;
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) break;
    if (pidfd >= 0) {
      // poll skips negative descriptors, so without a cancellable the second entry does nothing.
      struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {cancel_pollable ? cancel_fd.fd : -1, POLLIN, 0}};
      // Rounded up, because 500 microseconds left would become 0 milliseconds and the loop would
      // spin without sleeping until the deadline. The cap keeps the value within poll's int.
      poll(fds, 2, static_cast<int>(MIN(left / 1000 + 1, G_MAXINT)));
    } else {
      // Without the descriptor, an exit or a cancellation is noticed within about 10 milliseconds.
      g_usleep(static_cast<gulong>(MIN(left, 10000)));
    }
  }
  // Each successful g_cancellable_make_pollfd has to be paired with this release.
  if (cancel_pollable) g_cancellable_release_fd(cancellable);
  if (pidfd >= 0) close(pidfd);
  if (!exited) {
    // The negative number addresses the whole group. The second kill reaches the shell itself
    // should the group not have been set up.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    // Collects the killed child so that no zombie remains, again after an interruption.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return FALSE;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stores pixbuf with the file's URI, size and time as keys; a null pixbuf stores the failure
// marker instead. With a target the file is written straight there. Without one it goes to a
// temporary file that is renamed over the entry, so a reader sees the old entry or the whole new
// one, not half of it. The caller's reference to pixbuf is left alone.
gboolean morvek_vfs_thumb_factory_store_thumbnail_at(gint width, gint height, GdkPixbuf *pixbuf,
                                                     const MorvekVfsInfo *info, const gchar *target, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, FALSE);
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(pixbuf == NULL || GDK_IS_PIXBUF (pixbuf), FALSE);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  gchar buffer[kUriBufferSize];
  if (morvek_vfs_path_to_uri(info->path, buffer, sizeof buffer, error) < 0) return FALSE;
  const gchar *uri = buffer;
  const gboolean failed = pixbuf == nullptr;
  GCharPtr tmp, final_path;
  if (target == nullptr) {
    tmp.reset(thumb_path_for_uri(width, height, failed, TRUE, uri, error));
    if (!tmp) return FALSE;
    final_path.reset(thumb_path_for_uri(width, height, failed, FALSE, uri, error));
    if (!final_path) {
      // The temporary file already exists on disk, so an early return has to remove it; the same
      // goes for the return further down.
      g_unlink(tmp.get());
      return FALSE;
    }
  }
  RefPtr<GdkPixbuf> image = failed ? RefPtr<GdkPixbuf>::adopt(failure_marker()) : RefPtr<GdkPixbuf>(pixbuf);
  if (!image) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, g_strerror(ENOMEM));
    if (tmp) g_unlink(tmp.get());
    return FALSE;
  }
  const gchar *out = target != nullptr ? target : tmp.get();
  const std::string size = size_text(info), mtime = mtime_text(info);
  gboolean ok;
  if (_morvek_vfs_thumb_uri_is_jpeg(uri)) {
    ok = morvek_vfs_jpeg_save_thumbnail(image.get(), out, error, uri, size.c_str(), mtime.c_str());
  } else {
    const gchar *mime = info->mime_info != nullptr ? morvek_vfs_mime_info_get_name(info->mime_info) : nullptr;
    // Keys and values are paired by position, so both arrays must change together. gdk-pixbuf
    // gives these texts back as options on loading, which is where _morvek_vfs_thumb_is_valid
    // finds the URI and the time.
    const gchar *keys[] = {"tEXt::Thumb::URI", "tEXt::Thumb::Size",     "tEXt::Thumb::MTime",
                           "tEXt::Software",   "tEXt::Thumb::Mimetype", nullptr};
    const gchar *values[] = {uri, size.c_str(), mtime.c_str(), "Morvek-VFS Thumbnail Factory", mime, nullptr};
    ok = gdk_pixbuf_savev(image.get(), out, "png", const_cast<gchar **>(keys), const_cast<gchar **>(values), error);
  }
  if (target != nullptr) return ok;
  if (ok && g_rename(tmp.get(), final_path.get()) != 0) {
    _morvek_vfs_set_g_error_from_errno(error, errno);
    ok = FALSE;
  }
  // Covers both a failed save and a failed rename, so no temporary file stays in the cache.
  if (!ok) g_unlink(tmp.get());
  return ok;
}

gboolean morvek_vfs_thumb_factory_store_thumbnail(MorvekVfsThumbFactory *factory, GdkPixbuf *pixbuf,
                                                  const MorvekVfsInfo *info, GError **error) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_THUMB_FACTORY (factory), FALSE);
  // clang-format on
  return morvek_vfs_thumb_factory_store_thumbnail_at(factory->width, factory->height, pixbuf, info, nullptr, error);
}

// clang-format off
GdkPixbuf *morvek_vfs_gdk_pixbuf_scale_ratio(GdkPixbuf *source, gint width, gint height) {
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (source), nullptr);
  if (!(width > 0 && height > 0)) {
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__, "isize.width > 0 && isize.height > 0");
    return nullptr;
  }
  // clang-format on
  const gint sw = gdk_pixbuf_get_width(source), sh = gdk_pixbuf_get_height(source);
  // The side with the larger ratio fills its limit and the other follows. For 1000x500 in 128x128
  // the ratios are 7.8125 and 3.90625, so the width becomes 128 and the height 500 / 7.8125 = 64.
  // A small source is enlarged by the same rule.
  const double rw = static_cast<double>(sw) / width, rh = static_cast<double>(sh) / height;
  gint dw, dh;
  if (rw >= rh) {
    dw = width;
    dh = static_cast<gint>(sh / rw + 0.5);
  } else {
    dh = height;
    dw = static_cast<gint>(sw / rh + 0.5);
  }
  // At least one pixel each way: 2000x2 in 128x128 gives a height of 0.128, which rounds to 0. The
  // result is a new pixbuf, and the source is not released.
  return gdk_pixbuf_scale_simple(source, MAX(dw, 1), MAX(dh, 1), GDK_INTERP_BILINEAR);
}

GdkPixbuf *morvek_vfs_thumb_factory_generate_thumbnail_wmeta_at(MorvekVfsThumbFactory *factory,
                                                                const MorvekVfsInfo *info, const gchar *target,
                                                                gpointer metadata, gsize metadata_size) {
  return _morvek_vfs_thumb_factory_generate_cancellable(factory, info, target, metadata, metadata_size, nullptr);
}

// Makes the thumbnail, stores it in the cache or at target, and returns it as a new reference.
// Null means failure, cancellation or a path with no local file; of these, the failure leaves a
// marker behind. It may block for as long as the command's time limit.
GdkPixbuf *_morvek_vfs_thumb_factory_generate_cancellable(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                          const gchar *target, gpointer metadata, gsize metadata_size,
                                                          GCancellable *cancellable) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_THUMB_FACTORY (factory), nullptr);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  // Cleared before the first return that follows, so the caller finds zeros and no leftovers when
  // nothing is read.
  if (metadata != nullptr) memset(metadata, 0, metadata_size);
  const gint w = factory->width, h = factory->height;
  GCharPtr local(morvek_vfs_path_translate_dup_string(info->path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
  if (!local) return nullptr;
  gchar buffer[kUriBufferSize];
  const gchar *uri = uri_of(info, buffer);
  if (uri == nullptr) return nullptr;

  GCharPtr temporary;
  if (target == nullptr) {
    temporary.reset(thumb_path_for_uri(w, h, FALSE, TRUE, uri, nullptr));
    if (!temporary) return nullptr;
  }
  const gchar *output = target != nullptr ? target : temporary.get();
  // Tells whether the output file may exist because of this call. The temporary file does from the
  // start; a caller's target does only once something may have written to it, so it is not deleted
  // without cause.
  bool touched = target == nullptr;
  // The output file is a finished thumbnail with its keys, ready to enter the cache as it is.
  bool finished = false;
  RefPtr<GdkPixbuf> result;

  if (_morvek_vfs_thumb_uri_is_jpeg(uri)) {
    if (metadata != nullptr) morvek_vfs_jpeg_read_image_metadata(local.get(), metadata, metadata_size);
    std::string size = size_text(info), mtime = mtime_text(info);
    // output_path is a copy of its own because the JPEG code may take it over: if it comes back
    // null along with a result, the output file has been written. Whatever is left is freed below.
    MorvekVfsJpegMetaInfo jmi{g_strdup(output), const_cast<gchar *>(uri), size.data(), mtime.data(),
                              const_cast<MorvekVfsInfo *>(info)};
    result =
        RefPtr<GdkPixbuf>::adopt(morvek_vfs_jpeg_generate_thumbnail(local.get(), w, h, !factory->no_commands, &jmi));
    if (result && jmi.output_path == nullptr) finished = touched = true;
    g_free(jmi.output_path);
  }

  // The command is the second choice, used for other types and also for a JPEG whose own route
  // gave nothing.
  if (!factory->no_commands && !result && info->mime_info != nullptr) {
    const gchar *templ = _morvek_vfs_thumb_factory_get_command(factory, morvek_vfs_mime_info_get_name(info->mime_info));
    if (templ != nullptr) {
      GCharPtr line(_morvek_vfs_thumb_factory_expand_template(templ, w, h, local.get(), output));
      // Set before the run, since a command that fails or is killed may already have written part
      // of the file.
      touched = true;
      if (_morvek_vfs_thumb_run_command_line(line.get(), 5, command_timeout_ms, cancellable))
        result = RefPtr<GdkPixbuf>::adopt(load_command_output(output));
    }
  }
  // Checked only without a result: a thumbnail completed just before the cancellation is still
  // kept.
  if (!result && g_cancellable_is_cancelled(cancellable)) {
    // Stopped, not failed: no marker keeps the file from being tried again.
    if (touched) g_unlink(output);
    return nullptr;
  }

  // With a 128x128 box, an image 191 pixels wide is kept as it is and one of 192 is scaled down.
  // The same factor of one and a half sets the limits in size_class and load_thumbnail_file, so
  // these should change together.
  if (result && (gdk_pixbuf_get_width(result.get()) >= w * 3 / 2 || gdk_pixbuf_get_height(result.get()) >= h * 3 / 2))
    result = RefPtr<GdkPixbuf>::adopt(morvek_vfs_gdk_pixbuf_scale_ratio(result.get(), w, h));

  if (finished) {
    if (temporary) {
      GCharPtr final_path(thumb_path_for_uri(w, h, FALSE, FALSE, uri, nullptr));
      // If the rename fails, the entry is lost but not the thumbnail: the caller still gets the
      // pixbuf.
      if (!final_path || g_rename(temporary.get(), final_path.get()) != 0) g_unlink(temporary.get());
    }
    return result.release();
  }
  // A command's file carries no keys (or not ours): the pixbuf is stored anew with them, so that a
  // later edit of the file invalidates it.
  if (touched) g_unlink(output);
  // Without a result this passes null and so stores the failure marker. The error is not asked
  // for, because a thumbnail that could not be cached is still worth returning.
  morvek_vfs_thumb_factory_store_thumbnail_at(w, h, result.get(), info, target, nullptr);
  return result.release();
}

GdkPixbuf *morvek_vfs_thumb_factory_generate_thumbnail_at(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info,
                                                          const gchar *target) {
  return morvek_vfs_thumb_factory_generate_thumbnail_wmeta_at(factory, info, target, nullptr, 0);
}

GdkPixbuf *morvek_vfs_thumb_factory_generate_thumbnail(MorvekVfsThumbFactory *factory, const MorvekVfsInfo *info) {
  return morvek_vfs_thumb_factory_generate_thumbnail_wmeta_at(factory, info, nullptr, nullptr, 0);
}
