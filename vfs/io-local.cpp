#include "vfs/io-local.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"
#include "util/rc.h"
#include "util/ref-ptr.h"
#include "vfs/desktop-file.h"
#include "vfs/errors.h"
#include "vfs/scandir.h"

#include "vfs/io-local-xfer.h"

#include "vfs/mime-database.h"

using morvek::GCharPtr;

namespace {
// The database this thread holds for a listing in progress, or NULL.
thread_local MorvekVfsMimeDatabase *held_database = nullptr;
}  // namespace

using morvek::GErrorPtr;

namespace {

constexpr gsize kPathBufferSize = 4097;

bool mime_is(const MorvekVfsMimeInfo *info, const char *name) {
  return info != nullptr && strcmp(morvek_vfs_mime_info_get_name(info), name) == 0;
}

bool mime_is_executable_type(MorvekVfsMimeInfo *info) {
  if (info == nullptr) return false;
  GList *chain = _morvek_vfs_io_mime_get_chain(info);
  bool result = false;
  for (GList *lp = chain; lp != nullptr && !result; lp = lp->next) {
    const auto *type = static_cast<MorvekVfsMimeInfo *>(lp->data);
    result = mime_is(type, "application/x-executable") || mime_is(type, "application/x-shellscript");
  }
  morvek_vfs_mime_info_list_free(chain);
  return result;
}

// The type a name alone would give, content aside.
bool name_says_executable(const gchar *display_name) {
  if (display_name == nullptr || *display_name == '\0' || strchr(display_name, '/') != nullptr) return false;
  MorvekVfsMimeInfo *by_name = _morvek_vfs_io_mime_get_for_name(display_name);
  const bool result = mime_is_executable_type(by_name);
  if (by_name != nullptr) morvek_vfs_mime_info_unref(by_name);
  return result;
}

// "user.mime_type" is a hint for typing, written by whoever had the file before; it must not be
// what makes a file runnable. When the attribute is there, the name or the content has to say
// "program" on its own.
bool executable_without_xattr_hint(const gchar *abs_path, const gchar *display_name) {
  const ssize_t n = getxattr(abs_path, "user.mime_type", nullptr, 0);
  if (n <= 2) return true;
  if (name_says_executable(display_name)) return true;
  const int fd = open(abs_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  gchar buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof(buffer));
  close(fd);
  if (got <= 0) return false;
  MorvekVfsMimeInfo *by_data = _morvek_vfs_io_mime_get_for_data(buffer, static_cast<gsize>(got));
  const bool result = mime_is_executable_type(by_data);
  if (by_data != nullptr) morvek_vfs_mime_info_unref(by_data);
  return result;
}

// Reverse-DNS icon names ("org.example.App") hold dots of their own; only a file-name extension
// of an image is dropped.
void strip_icon_extension(gchar *icon) {
  gchar *dot = strrchr(icon, '.');
  if (dot == nullptr) return;
  for (const char *ext : {".png", ".svg", ".xpm"})
    if (g_ascii_strcasecmp(dot, ext) == 0) {
      *dot = '\0';
      return;
    }
}

// Characters that draw nothing, or only a blank, where they stand: marks, format characters,
// separators and the fillers that fonts leave empty.
bool draws_nothing(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800;
  }
}

bool blank(gunichar c) { return g_unichar_isspace(c) || draws_nothing(c); }

bool right_to_left(gunichar c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Cyrillic and Greek letters that fonts draw as Latin ones.
gunichar latin_look_alike(gunichar c) {
  static constexpr struct {
    gunichar from;
    char to;
  } table[] = {
      {0x0430, 'a'}, {0x0435, 'e'}, {0x043E, 'o'}, {0x0440, 'p'}, {0x0441, 'c'}, {0x0443, 'y'}, {0x0445, 'x'},
      {0x0455, 's'}, {0x0456, 'i'}, {0x0458, 'j'}, {0x04BB, 'h'}, {0x0501, 'd'}, {0x051B, 'q'}, {0x051D, 'w'},
      {0x04CF, 'l'}, {0x0410, 'A'}, {0x0412, 'B'}, {0x0415, 'E'}, {0x041A, 'K'}, {0x041C, 'M'}, {0x041D, 'H'},
      {0x041E, 'O'}, {0x0420, 'P'}, {0x0421, 'C'}, {0x0422, 'T'}, {0x0425, 'X'}, {0x0405, 'S'}, {0x0406, 'I'},
      {0x0408, 'J'}, {0x03B1, 'a'}, {0x03BF, 'o'}, {0x03C1, 'p'}, {0x03BD, 'v'}, {0x03B9, 'i'}, {0x03BA, 'k'},
      {0x03C4, 't'}, {0x03C5, 'u'}, {0x0391, 'A'}, {0x0392, 'B'}, {0x0395, 'E'}, {0x0396, 'Z'}, {0x0397, 'H'},
      {0x0399, 'I'}, {0x039A, 'K'}, {0x039C, 'M'}, {0x039D, 'N'}, {0x039F, 'O'}, {0x03A1, 'P'}, {0x03A4, 'T'},
      {0x03A5, 'Y'}, {0x03A7, 'X'}, {0x0131, 'i'}, {0x0261, 'g'},
  };
  for (const auto &entry : table)
    if (entry.from == c) return gunichar(entry.to);
  return 0;
}

struct SeenName {
  // Compatibility forms folded (a one-dot leader or a fullwidth letter reads as the plain one),
  // what draws nothing dropped, outer blanks cut.
  std::string text;
  // The same with look-alike letters read as the Latin ones they pass for, where they stand among
  // Latin letters ("invoice.рdf"); empty where they are the name's own script.
  std::string latin;
  // A directional override shows letters in the reverse of their order.
  bool reversed = false;
  // Right-to-left letters or directional controls: the parts between the dots may be shown in any
  // order, so the last one written need not be the one seen last.
  bool reordered = false;
};

SeenName name_as_seen(const gchar *shown) {
  SeenName seen;
  GCharPtr folded(g_utf8_normalize(shown, -1, G_NORMALIZE_ALL_COMPOSE));
  std::vector<gunichar> chars;
  for (const gchar *p = folded.get(); p != nullptr && *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == 0x202D || c == 0x202E) seen.reversed = true;
    if (right_to_left(c)) seen.reordered = true;
    // Marks that fonts draw as a full stop.
    if (c == 0xA4F8 || c == 0x2E33 || c == 0x0701 || c == 0x0702)
      chars.push_back('.');
    else if (!draws_nothing(c))
      chars.push_back(c);
  }
  size_t begin = 0, end = chars.size();
  while (begin < end && blank(chars[begin])) ++begin;
  while (end > begin && blank(chars[end - 1])) --end;
  // Each part between dots on its own: a Cyrillic word before a Latin name does not make the
  // look-alike in its suffix Cyrillic.
  bool folded_any = false;
  for (size_t part = begin; part < end;) {
    size_t part_end = part;
    while (part_end < end && chars[part_end] != '.') ++part_end;
    bool ascii_letters = false, own_letters = false, look_alikes = false;
    for (size_t i = part; i < part_end; ++i) {
      const gunichar c = chars[i];
      if (c < 0x80 && g_ascii_isalpha(gchar(c)))
        ascii_letters = true;
      else if (latin_look_alike(c) != 0)
        look_alikes = true;
      else if (g_unichar_isalpha(c))
        own_letters = true;
    }
    const bool fold = look_alikes && ascii_letters && !own_letters;
    for (size_t i = part; i < std::min(part_end + 1, end); ++i) {
      gchar buffer[6];
      const gsize length = gsize(g_unichar_to_utf8(chars[i], buffer));
      seen.text.append(buffer, length);
      const gunichar latin = fold ? latin_look_alike(chars[i]) : 0;
      if (latin != 0)
        seen.latin.push_back(gchar(latin));
      else
        seen.latin.append(buffer, length);
      folded_any = folded_any || latin != 0;
    }
    part = part_end + 1;
  }
  if (!folded_any) seen.latin.clear();
  return seen;
}

// A suffix of digits alone is a version ("Viewer 4.1"), not a document's.
bool version_suffix(const std::string &name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return false;
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (!g_ascii_isdigit(name[i])) return false;
  return true;
}

// A runnable launcher whose Name reads as another type's file name ("holiday.jpg") is dressing up
// as a document.
bool name_poses_as_document(const gchar *shown, MorvekVfsMimeInfo *own) {
  const SeenName seen = name_as_seen(shown);
  if (seen.reversed) return true;
  std::vector<std::string> candidates = {shown, seen.text};
  if (!seen.latin.empty()) candidates.push_back(seen.latin);
  if (seen.reordered) {
    // Each part between dots may be the one shown last.
    const std::string &text = seen.latin.empty() ? seen.text : seen.latin;
    for (size_t start = 0; start < text.size();) {
      size_t dot = text.find('.', start);
      if (dot == std::string::npos) dot = text.size();
      std::string part = text.substr(start, dot - start);
      const size_t first = part.find_first_not_of(' ');
      if (first != std::string::npos && (start > 0 || dot < text.size()))
        candidates.push_back("x." + part.substr(first, part.find_last_not_of(' ') - first + 1));
      start = dot + 1;
    }
  }
  for (const std::string &candidate : candidates) {
    if (version_suffix(candidate)) continue;
    MorvekVfsMimeInfo *by_name = _morvek_vfs_io_mime_get_for_name(candidate.c_str());
    const bool poses = by_name != nullptr && !mime_is(by_name, "application/octet-stream") && by_name != own;
    if (by_name != nullptr) morvek_vfs_mime_info_unref(by_name);
    if (poses) return true;
  }
  return false;
}

void apply_desktop_entry(MorvekVfsInfo *info, const gchar *abs_path, int dirfd, const gchar *name, mode_t st_mode) {
  YorbRc *rc = yorb_rc_simple_open(abs_path, TRUE);
  if (rc == nullptr) return;
  yorb_rc_set_group(rc, "Desktop Entry");

  const gchar *icon = yorb_rc_read_entry_untranslated(rc, "Icon", nullptr);
  if (icon != nullptr && *icon != '\0') {
    g_free(info->custom_icon);
    info->custom_icon = g_strdup(icon);
    if (!g_path_is_absolute(icon)) strip_icon_extension(info->custom_icon);
  }

  // A launcher runs only when its owner made it runnable: one that was downloaded or unpacked
  // without an execute bit opens as a document.
  const gchar *type = yorb_rc_read_entry_untranslated(rc, "Type", "Application");
  const bool runnable_bits = (st_mode & 0111) != 0 && faccessat(dirfd, name, X_OK, 0) == 0;
  if (runnable_bits && ((strcmp(type, "Application") == 0 && yorb_rc_has_entry(rc, "Exec")) ||
                        (strcmp(type, "Link") == 0 && yorb_rc_has_entry(rc, "URL"))))
    info->flags |= MORVEK_VFS_FILE_FLAGS_EXECUTABLE;

  const gchar *shown = yorb_rc_read_entry(rc, "Name", nullptr);
  if (shown != nullptr && *shown != '\0' && g_utf8_validate(shown, -1, nullptr) && strchr(shown, '/') == nullptr) {
    bool use_name = true;
    if ((info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE) != 0 && name_poses_as_document(shown, info->mime_info)) {
      if (info->mime_info != nullptr) morvek_vfs_mime_info_unref(info->mime_info);
      info->mime_info = _morvek_vfs_io_mime_get("x-morvek/suspected-malware");
      info->flags &= ~MORVEK_VFS_FILE_FLAGS_EXECUTABLE;
      g_free(info->custom_icon);
      info->custom_icon = nullptr;
      use_name = false;
    }
    if (use_name) _morvek_vfs_info_set_display_name(info, g_strdup(shown));
  }
  yorb_rc_close(rc);
}

const char *inode_mime_for_type(guint type) {
  switch (type) {
    case MORVEK_VFS_FILE_TYPE_FIFO:
      return "inode/fifo";
    case MORVEK_VFS_FILE_TYPE_CHARDEV:
      return "inode/chardevice";
    case MORVEK_VFS_FILE_TYPE_BLOCKDEV:
      return "inode/blockdevice";
    case MORVEK_VFS_FILE_TYPE_SYMLINK:
      return "inode/symlink";
    case MORVEK_VFS_FILE_TYPE_SOCKET:
      return "inode/socket";
    case MORVEK_VFS_FILE_TYPE_DOOR:
      return "inode/door";
    case MORVEK_VFS_FILE_TYPE_PORT:
      return "inode/port";
    default:
      return nullptr;
  }
}

mode_t mode_for_hint(MorvekVfsFileType hint) {
  switch (hint) {
    case MORVEK_VFS_FILE_TYPE_FIFO:
      return S_IFIFO;
    case MORVEK_VFS_FILE_TYPE_CHARDEV:
      return S_IFCHR;
    case MORVEK_VFS_FILE_TYPE_BLOCKDEV:
      return S_IFBLK;
    case MORVEK_VFS_FILE_TYPE_REGULAR:
      return S_IFREG;
    case MORVEK_VFS_FILE_TYPE_SYMLINK:
      return S_IFLNK;
    case MORVEK_VFS_FILE_TYPE_SOCKET:
      return S_IFSOCK;
    default:
      return S_IFDIR;
  }
}

void take_stat(MorvekVfsInfo *info, const struct stat &st, bool link_has_no_permissions) {
  info->type = (st.st_mode & S_IFMT) >> 12;
  info->mode = S_ISLNK(st.st_mode) && link_has_no_permissions ? 0 : (st.st_mode & 07777);
  info->uid = st.st_uid;
  info->gid = st.st_gid;
  info->size = static_cast<guint64>(st.st_size);
  info->atime = st.st_atim.tv_sec;
  info->mtime = st.st_mtim.tv_sec;
  info->ctime = st.st_ctim.tv_sec;
  info->device = st.st_dev;
}

// What a listing learns once for the whole folder: whether a MIME type counts as a program.
// The infos it asks about are held by the listing's own entries, so none of them is freed and
// replaced by another at the same address while the cache lives.
struct ListingCache {
  static constexpr int kSlots = 8;
  MorvekVfsMimeInfo *types[kSlots] = {};
  bool executable[kSlots] = {};
  int next = 0;

  bool is_executable_type(MorvekVfsMimeInfo *info) {
    for (int i = 0; i < kSlots; ++i)
      if (types[i] == info) return executable[i];
    const bool result = mime_is_executable_type(info);
    types[next] = info;
    executable[next] = result;
    next = (next + 1) % kSlots;
    return result;
  }
};

// The one body behind every entry point. name is resolved against dirfd (AT_FDCWD for a path
// text); abs_path, when the caller has it, names the same file absolutely for the readers that
// open it (content sniffing, launchers). Without it, abs_path is built on demand from folder.
// With status (fast only), the status is read although the scanner left a type hint: the info is
// typed by its name alone like any fast info, but its type, permissions, owner, size and times
// are the file's.
MorvekVfsInfo *get_info_impl(MorvekVfsPath *path, int dirfd, const gchar *name, const gchar *abs_path,
                             const gchar *folder, GError **error, gboolean fast, ListingCache *cache = nullptr,
                             bool adopt_path = false, bool status = false) {
  // Filled only when read: a listing makes its fast infos without one, and clearing the record
  // for each of them would cost more than the rest of a fast info.
  struct stat lsb;
  const MorvekVfsFileType hint = morvek_vfs_path_get_type_hint(path);
  const bool hinted = fast && !status && hint != MORVEK_VFS_FILE_TYPE_UNKNOWN;
  if (!hinted && fstatat(dirfd, name, &lsb, AT_SYMLINK_NOFOLLOW) != 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    if (adopt_path) morvek_vfs_path_unref(path);
    return nullptr;
  }

  // As _morvek_vfs_info_new_internal, but a listing hands over its entry's path reference.
  auto *info = static_cast<MorvekVfsInfo *>(_morvek_vfs_small_alloc0(sizeof(MorvekVfsInfo)));
  info->ref_count = 1;
  info->path = adopt_path ? path : morvek_vfs_path_ref(path);
  const gchar *own_name = morvek_vfs_path_get_name(path);
  // One pass over the name tells both whether it shows as it is and whether it is hidden.
  gsize name_length = 0;
  bool plain = true;
  for (const auto *p = reinterpret_cast<const guchar *>(own_name); *p != '\0'; ++p, ++name_length)
    plain = plain && *p >= 0x20 && *p < 0x80;
  info->display_name = plain ? const_cast<gchar *>(own_name) : g_filename_display_name(own_name);
  if (name_length > 1 && (own_name[0] == '.' || own_name[name_length - 1] == '~'))
    info->flags |= MORVEK_VFS_FILE_FLAGS_HIDDEN;

  if (hinted) {
    // The type the scanner saw, every permission, and zero for what only a status read knows.
    const mode_t type = mode_for_hint(hint);
    info->type = type >> 12;
    info->mode = S_ISLNK(type) ? 0 : 0777;
  } else if ((fast && !status) || !S_ISLNK(lsb.st_mode)) {
    take_stat(info, lsb, true);
  } else {
    info->flags |= MORVEK_VFS_FILE_FLAGS_SYMLINK;
    struct stat sb {};
    if (fstatat(dirfd, name, &sb, 0) == 0)
      take_stat(info, sb, false);
    else
      take_stat(info, lsb, false);
  }

  const bool read_bits = (info->mode & 0444) != 0;
  const bool write_bits = (info->mode & 0222) != 0;
  if (fast) {
    if (read_bits) info->flags |= MORVEK_VFS_FILE_FLAGS_READABLE;
    if (write_bits) info->flags |= MORVEK_VFS_FILE_FLAGS_WRITABLE;
  } else if (read_bits && write_bits && faccessat(dirfd, name, R_OK | W_OK, 0) == 0) {
    // The common case, the user's own file, answered by one call instead of two.
    info->flags |= MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE;
  } else {
    if (read_bits && faccessat(dirfd, name, R_OK, 0) == 0) info->flags |= MORVEK_VFS_FILE_FLAGS_READABLE;
    if (write_bits && faccessat(dirfd, name, W_OK, 0) == 0) info->flags |= MORVEK_VFS_FILE_FLAGS_WRITABLE;
  }
  if (fast) info->flags |= MORVEK_VFS_FILE_FLAGS_FAST;
  if (status) info->flags |= MORVEK_VFS_FILE_FLAGS_STATUS;

  std::string built;
  auto absolute = [&]() -> const gchar * {
    if (abs_path != nullptr) return abs_path;
    built.assign(folder).append(folder[0] == '/' && folder[1] == '\0' ? "" : "/").append(name);
    return built.c_str();
  };

  if (info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY) {
    info->mime_info = _morvek_vfs_io_mime_get("inode/directory");
    if (morvek_vfs_path_is_root(path) && morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_FILE) {
      info->custom_icon = g_strdup("gnome-dev-harddisk");
      _morvek_vfs_info_set_display_name(info, g_strdup(_("File System")));
    }
  } else if (info->type == MORVEK_VFS_FILE_TYPE_REGULAR) {
    // The fast lookup reads the name only, so the bare entry name serves as the path text.
    info->mime_info = _morvek_vfs_io_mime_get_for_file(fast ? name : absolute(), info->display_name, fast);
    if ((info->mode & 0111) != 0 && (fast || faccessat(dirfd, name, X_OK, 0) == 0) &&
        (cache != nullptr ? cache->is_executable_type(info->mime_info) : mime_is_executable_type(info->mime_info)) &&
        (fast || executable_without_xattr_hint(absolute(), info->display_name)))
      info->flags |= MORVEK_VFS_FILE_FLAGS_EXECUTABLE;
    if (!fast && mime_is(info->mime_info, "application/x-desktop") && strcmp(own_name, ".directory") != 0)
      apply_desktop_entry(info, absolute(), dirfd, name, info->mode);
  } else {
    const char *type_name = inode_mime_for_type(info->type);
    info->mime_info = _morvek_vfs_io_mime_get(type_name != nullptr ? type_name : "application/octet-stream");
  }
  return info;
}

bool write_path(MorvekVfsPath *path, gchar *buffer, GError **error) {
  return morvek_vfs_path_to_string(path, buffer, kPathBufferSize, error) >= 0;
}

}  // namespace

MorvekVfsInfo *_morvek_vfs_io_local_get_info(MorvekVfsPath *path, const gchar *path_text, GError **error,
                                             gboolean fast) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(path_text != nullptr, nullptr);
  const gchar *abs_path = g_path_is_absolute(path_text) ? path_text : nullptr;
  GCharPtr cwd;
  if (abs_path == nullptr) cwd.reset(g_get_current_dir());
  return get_info_impl(path, AT_FDCWD, path_text, abs_path, cwd.get(), error, fast);
}

MorvekVfsInfo *_morvek_vfs_io_local_get_info_at(MorvekVfsPath *path, int dirfd, const gchar *name, GError **error,
                                                gboolean fast) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(name != nullptr, nullptr);
  gchar folder[kPathBufferSize];
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(path);
  if (parent == nullptr || !write_path(parent, folder, error)) {
    if (parent == nullptr) _morvek_vfs_set_g_error_from_errno(error, EINVAL);
    return nullptr;
  }
  return get_info_impl(path, dirfd, name, nullptr, folder, error, fast);
}

// Declared with the infos (vfs/info.h): it is the local back end's own reading.
MorvekVfsInfo *morvek_vfs_info_new_with_status(const MorvekVfsInfo *info, int folder_fd, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(folder_fd >= 0, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  if (morvek_vfs_path_get_scheme(info->path) != MORVEK_VFS_PATH_SCHEME_FILE || morvek_vfs_path_is_root(info->path)) {
    _morvek_vfs_set_g_error_not_supported(error);
    return nullptr;
  }
  return get_info_impl(info->path, folder_fd, morvek_vfs_path_get_name(info->path), nullptr, "", error, TRUE, nullptr,
                       false, true);
}

gboolean _morvek_vfs_io_local_get_free_space(MorvekVfsPath *path, guint64 *free_space_return) {
  gchar buffer[kPathBufferSize];
  if (!write_path(path, buffer, nullptr)) return FALSE;
  struct statfs sfs {};
  if (statfs(buffer, &sfs) != 0) return FALSE;
  if (free_space_return != nullptr)
    *free_space_return = static_cast<guint64>(sfs.f_bavail) * static_cast<guint64>(sfs.f_bsize);
  return TRUE;
}

gchar *_morvek_vfs_io_local_get_metadata(MorvekVfsPath *path, MorvekVfsInfoMetadata metadata, GError **error) {
  if (metadata != MORVEK_VFS_METADATA_SYMLINK_TARGET) {
    _morvek_vfs_set_g_error_not_supported(error);
    return nullptr;
  }
  gchar buffer[kPathBufferSize];
  if (!write_path(path, buffer, error)) return nullptr;
  return g_file_read_link(buffer, error);
}

namespace {

struct Listing {
  int dirfd;
  const gchar *folder;
  gboolean fast;
  ListingCache cache;
};

// The info of one entry as the scan makes it, taking over the entry's path reference; an entry
// whose info fails is left out.
gpointer make_info(MorvekVfsPath *entry, gpointer data) {
  auto *listing = static_cast<Listing *>(data);
  return get_info_impl(entry, listing->dirfd, morvek_vfs_path_get_name(entry), nullptr, listing->folder, nullptr,
                       listing->fast, &listing->cache, true);
}

}  // namespace

GList *_morvek_vfs_io_local_listdir(MorvekVfsPath *path, GError **error, gboolean fast) {
  gchar folder[kPathBufferSize];
  if (!write_path(path, folder, error)) return nullptr;

  // Entries are typed relative to a descriptor of the folder rather than by changing the
  // process's current folder, which other threads and spawned children would see.
  const int dirfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return nullptr;
  }
  // Every entry asks the database; look the shared instance up once for the whole folder.
  MorvekVfsMimeDatabase *outer = held_database;
  if (outer == nullptr) held_database = morvek_vfs_mime_database_get_default();
  Listing listing{dirfd, folder, fast, {}};
  GList *infos = _morvek_vfs_os_scandir_each(path, folder, TRUE, make_info,
                                             reinterpret_cast<GDestroyNotify>(morvek_vfs_info_unref), &listing, error);
  if (outer == nullptr) {
    g_object_unref(held_database);
    held_database = nullptr;
  }
  close(dirfd);
  return infos;
}

namespace {
// Whether target names the very entry that source names, spelled otherwise: the same inode and
// not a hard link (folders have none).
bool same_entry(const gchar *source, const gchar *target) {
  struct stat a {}, b {};
  if (strcmp(source, target) == 0 || lstat(source, &a) != 0 || lstat(target, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (S_ISDIR(a.st_mode) || a.st_nlink == 1);
}
}  // namespace

gboolean _morvek_vfs_io_local_rename_noreplace(const gchar *source, const gchar *target, GError **error) {
  // The kernel checks and renames in one step, so neither a dangling link nor a file created
  // after a check is ever replaced.
  if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return TRUE;
  if (errno == EEXIST && same_entry(source, target)) {
    // A file system that ignores case finds the source itself under a name that differs only in
    // case: that rename changes the name's case and replaces nothing.
    if (rename(source, target) == 0) return TRUE;
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  // File systems that refuse the flag get the check-then-rename of old.
  struct stat sb {};
  if (lstat(target, &sb) == 0) {
    _morvek_vfs_set_g_error_from_errno(error, EEXIST);
    return FALSE;
  }
  if (rename(source, target) != 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  return TRUE;
}

gboolean _morvek_vfs_io_local_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error) {
  gchar source[kPathBufferSize];
  gchar target[kPathBufferSize];
  if (!write_path(source_path, source, error) || !write_path(target_path, target, error)) return FALSE;
  return _morvek_vfs_io_local_rename_noreplace(source, target, error);
}

gboolean _morvek_vfs_io_local_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return,
                                        MorvekVfsIOOpsProgressCallback callback, gpointer callback_data,
                                        GError **error) {
  if (morvek_vfs_path_equal(source_path, target_path)) {
    MorvekVfsPath *folder = morvek_vfs_path_get_parent(target_path);
    for (guint n = 1;; ++n) {
      MorvekVfsPath *candidate = _morvek_vfs_io_local_xfer_next_path(source_path, folder, n, FALSE, error);
      if (candidate == nullptr) return FALSE;
      GError *err = nullptr;
      if (_morvek_vfs_io_local_xfer_copy(source_path, candidate, callback, callback_data, FALSE, &err)) {
        *real_target_path_return = candidate;
        return TRUE;
      }
      morvek_vfs_path_unref(candidate);
      if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_EXIST)) {
        g_propagate_error(error, err);
        return FALSE;
      }
      g_error_free(err);
    }
  }
  if (!_morvek_vfs_io_local_xfer_copy(source_path, target_path, callback, callback_data, TRUE, error)) return FALSE;
  *real_target_path_return = morvek_vfs_path_ref(target_path);
  return TRUE;
}

gboolean _morvek_vfs_io_local_link_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return, GError **error) {
  if (morvek_vfs_path_equal(source_path, target_path)) {
    MorvekVfsPath *folder = morvek_vfs_path_get_parent(target_path);
    for (guint n = 1;; ++n) {
      MorvekVfsPath *candidate = _morvek_vfs_io_local_xfer_next_path(source_path, folder, n, TRUE, error);
      if (candidate == nullptr) return FALSE;
      GError *err = nullptr;
      if (_morvek_vfs_io_local_xfer_link(source_path, candidate, &err)) {
        *real_target_path_return = candidate;
        return TRUE;
      }
      morvek_vfs_path_unref(candidate);
      if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_EXIST)) {
        g_propagate_error(error, err);
        return FALSE;
      }
      g_error_free(err);
    }
  }
  if (!_morvek_vfs_io_local_xfer_link(source_path, target_path, error)) return FALSE;
  *real_target_path_return = morvek_vfs_path_ref(target_path);
  return TRUE;
}

gboolean _morvek_vfs_io_local_rename(MorvekVfsInfo *info, const gchar *name, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(g_utf8_validate(name, -1, nullptr), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);

  gchar old_path[kPathBufferSize];
  if (!write_path(info->path, old_path, error)) return FALSE;

  if (mime_is(info->mime_info, "application/x-desktop") &&
      strcmp(morvek_vfs_path_get_name(info->path), ".directory") != 0) {
    if (!_morvek_vfs_desktop_file_set_value(old_path, "Name", name, error)) return FALSE;
    _morvek_vfs_info_set_display_name(info, g_strdup(name));
    return TRUE;
  }

  GCharPtr fs_name(g_filename_from_utf8(name, -1, nullptr, nullptr, error));
  if (!fs_name) return FALSE;
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(info->path);
  if (parent == nullptr) {
    _morvek_vfs_set_g_error_from_errno(error, EINVAL);
    return FALSE;
  }
  MorvekVfsPath *new_path = morvek_vfs_path_relative(parent, fs_name.get());
  gchar new_text[kPathBufferSize];
  if (!write_path(new_path, new_text, error) || !_morvek_vfs_io_local_rename_noreplace(old_path, new_text, error)) {
    morvek_vfs_path_unref(new_path);
    return FALSE;
  }

  // The old display name may point into the old path's name; replace it before the path goes.
  _morvek_vfs_info_set_display_name(info, g_strdup(name));
  if (_morvek_vfs_info_name_is_hidden(fs_name.get()))
    info->flags |= MORVEK_VFS_FILE_FLAGS_HIDDEN;
  else
    info->flags &= ~MORVEK_VFS_FILE_FLAGS_HIDDEN;
  morvek_vfs_path_unref(info->path);
  info->path = new_path;
  if (info->type == MORVEK_VFS_FILE_TYPE_REGULAR) {
    MorvekVfsMimeInfo *mime_info = _morvek_vfs_io_mime_get_for_file(new_text, info->display_name, FALSE);
    if (info->mime_info != nullptr) morvek_vfs_mime_info_unref(info->mime_info);
    info->mime_info = mime_info;
  }
  return TRUE;
}

namespace {
struct Database {
  MorvekVfsMimeDatabase *db = held_database != nullptr ? held_database : morvek_vfs_mime_database_get_default();
  ~Database() {
    if (db != held_database) g_object_unref(db);
  }
};
}  // namespace

MorvekVfsMimeInfo *_morvek_vfs_io_mime_get(const gchar *type_name) {
  return morvek_vfs_mime_database_get_info(Database().db, type_name);
}
MorvekVfsMimeInfo *_morvek_vfs_io_mime_get_for_name(const gchar *name) {
  return morvek_vfs_mime_database_get_info_for_name(Database().db, name);
}
MorvekVfsMimeInfo *_morvek_vfs_io_mime_get_for_file(const gchar *path_text, const gchar *display_name, gboolean fast) {
  return morvek_vfs_mime_database_get_info_for_file_po(Database().db, path_text, display_name, fast);
}
MorvekVfsMimeInfo *_morvek_vfs_io_mime_get_for_data(gconstpointer data, gsize length) {
  return morvek_vfs_mime_database_get_info_for_data(Database().db, data, length);
}
GList *_morvek_vfs_io_mime_get_chain(MorvekVfsMimeInfo *info) {
  return morvek_vfs_mime_database_get_infos_for_info(Database().db, info);
}
gpointer _morvek_vfs_io_mime_get_default_application(MorvekVfsMimeInfo *info) {
  return morvek_vfs_mime_database_get_default_application(Database().db, info);
}
