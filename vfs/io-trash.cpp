/*
 * Maps trash paths to a folder pair on disk: "files" holds the trashed data and "info" one record
 * per entry with its old path and deletion date. A trash path names its entry by table index and
 * entry name, and parsing it leads to the local file and its record. Trashing writes the record
 * first, marks it as under way, then moves or copies the data in; leaving or deleting goes the
 * other way, data first and record last. The trash table, with its cached state, and the set of
 * marks each have a lock. Init must run before paths can be resolved.
 */
#include "vfs/io-trash.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/io.h"
#include "vfs/monitor.h"
#include "vfs/errors.h"
#include "vfs/uri-unescape.h"
#include "vfs/scandir.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;

namespace {

// One trash: the base for relative record paths, and the folder that holds "files" and "info". The
// last two fields are a cache that only the poll refreshes, so they may lag behind the disk until
// it runs.
struct Trash {
  std::string top_dir;
  std::string trash_dir;
  // Zero also stands for a missing "files" folder. Together with empty = true this makes a trash
  // that was never used look unchanged and empty at the first poll.
  gint64 files_mtime = 0;
  bool empty = true;
};

// Guards the table and poll_timer_id. GMutex is not recursive, so code holding it must not call
// trash_dir_of() or the poll. begin_trashing() reaches it while holding inflight_mutex; taking the
// two in the opposite order elsewhere could deadlock.
GMutex trash_mutex;
std::vector<Trash> *trashes = nullptr;
guint poll_timer_id = 0;

// Records of trashings under way in this process, whose entries are not in "files" yet (a copy
// into the trash names its entry only at its end). Emptying the trash meanwhile must keep them.
// A record is written and marked under one hold of the lock, and the sweep tests and removes
// each record under it too, so that it never sees a record that is written but not yet marked.
GMutex inflight_mutex;
// Holds bare entry names without a trash index, which is enough as long as new records go to trash
// 0. Created by the first trashing, so readers must allow for nullptr.
std::set<std::string> *inflight = nullptr;

// Another program's trashing also writes the record before it moves the file in; a record this
// young may be one of those.
constexpr gint64 kOrphanGraceSeconds = 60;

// Call it once the data lies in "files" or the trashing has been given up. Dropping the mark
// sooner would expose a copy that runs longer than the grace period: its record would pass for an
// orphan while the data is still being written.
void end_trashing(const gchar *entry) {
  g_mutex_lock(&inflight_mutex);
  if (inflight != nullptr) inflight->erase(entry);
  g_mutex_unlock(&inflight_mutex);
}

// Reports a change of the trash root. Callers have released trash_mutex by then, so a listener
// that asks for the trash's contents in the same thread would not block on a lock its own thread
// holds.
void feed_trash_changed() {
  MorvekVfsPath *root = morvek_vfs_path_get_for_trash();
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_CHANGED, root);
  g_object_unref(monitor);
  morvek_vfs_path_unref(root);
}

void set_invalid_resource(GError **error, MorvekVfsPath *path) {
  GCharPtr uri(morvek_vfs_path_dup_uri(path));
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
              _("The URI \"%s\" does not refer to a valid resource in the trash"), uri.get());
}

bool is_dot_name(const gchar *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// The trash folder of an index, read under the lock (the table is fixed while the library runs).
bool trash_dir_of(guint trash_index, std::string *trash_dir, std::string *top_dir, GError **error) {
  // Copies the strings out, so that callers can do their file work without the lock. Either output
  // may be NULL; an unknown index, or a table that is not set up, gives ENOENT and leaves the
  // outputs as they were.
  g_mutex_lock(&trash_mutex);
  const bool ok = trashes != nullptr && trash_index < trashes->size();
  if (ok) {
    if (trash_dir != nullptr) *trash_dir = (*trashes)[trash_index].trash_dir;
    if (top_dir != nullptr) *top_dir = (*trashes)[trash_index].top_dir;
  }
  g_mutex_unlock(&trash_mutex);
  if (!ok) _morvek_vfs_set_g_error_from_errno(error, ENOENT);
  return ok;
}

gboolean poll_timeout(gpointer) {
  _morvek_vfs_io_trash_poll();
  return G_SOURCE_CONTINUE;
}

gchar *local_from_resolver(MorvekVfsPath *path, GError **error) {
  return _morvek_vfs_io_trash_path_to_local(path, error);
}

// True for an entry itself, such as "0-docs" right under the root, and false for the root (no
// parent) and for anything inside an entry. Only such paths have a record of their own.
bool is_top_level(MorvekVfsPath *path) {
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(path);
  return parent != nullptr && morvek_vfs_path_is_root(parent);
}

std::string record_file(const std::string &trash_dir, const gchar *entry) {
  return trash_dir + "/info/" + entry + ".trashinfo";
}

// Removes the record of a trashing that did not happen.
void drop_record(const gchar *entry, guint trash_index) {
  std::string trash_dir;
  // Failure is merely logged: the callers are already returning the error that stopped the
  // trashing, and a second one must not be set over it.
  if (trash_dir_of(trash_index, &trash_dir, nullptr, nullptr) && g_unlink(record_file(trash_dir, entry).c_str()) == 0)
    return;
  g_warning("Failed to remove stale trash handle %s in %u", entry, trash_index);
}

}  // namespace

void _morvek_vfs_io_trash_init(void) {
  g_mutex_lock(&trash_mutex);
  // A repeated call keeps the existing table and the state cached in it.
  if (trashes == nullptr) {
    trashes = new std::vector<Trash>(1);
    // Relative record paths are relative to the folder that holds the trash, the data home.
    (*trashes)[0].top_dir = g_get_user_data_dir();
    GCharPtr dir(g_build_filename(g_get_user_data_dir(), "Trash", nullptr));
    (*trashes)[0].trash_dir = dir.get();
  }
  g_mutex_unlock(&trash_mutex);
  _morvek_vfs_path_set_trash_resolver(local_from_resolver);
}

void _morvek_vfs_io_trash_shutdown(void) {
  // The resolver goes first, so that no new path lookup is sent here while the table is being
  // taken down. Later calls find trashes == nullptr, which the functions here treat as having no
  // trash.
  _morvek_vfs_path_set_trash_resolver(nullptr);
  g_mutex_lock(&trash_mutex);
  if (poll_timer_id != 0) g_source_remove(poll_timer_id);
  poll_timer_id = 0;
  delete trashes;
  trashes = nullptr;
  g_mutex_unlock(&trash_mutex);
}

// Nothing to look for: the table gets its one trash in init and keeps it until shutdown.
void _morvek_vfs_io_trash_rescan(void) {}

// Returns a new string to be freed with g_free(), or NULL with the error set.
gchar *_morvek_vfs_io_trash_get_top_dir(guint trash_index, GError **error) {
  std::string top;
  return trash_dir_of(trash_index, nullptr, &top, error) ? g_strdup(top.c_str()) : nullptr;
}

gchar *_morvek_vfs_io_trash_get_trash_dir(guint trash_index, GError **error) {
  std::string dir;
  return trash_dir_of(trash_index, &dir, nullptr, error) ? g_strdup(dir.c_str()) : nullptr;
}

// Splits a trash path into index, entry and the path below the entry. For example, "0-docs/a/b"
// under the root gives 0, "docs" and "a/b"; for the entry itself the relative path is NULL.
// Outputs may be NULL, are written only on success, and the strings belong to the caller.
gboolean _morvek_vfs_io_trash_path_parse(MorvekVfsPath *path, guint *trash_index_return, gchar **trash_entry_return,
                                         gchar **relative_path_return, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  if (morvek_vfs_path_get_scheme(path) != MORVEK_VFS_PATH_SCHEME_TRASH || morvek_vfs_path_is_root(path)) {
    set_invalid_resource(error, path);
    return FALSE;
  }
  // Components from the entry down; "." and ".." are refused everywhere, so that no trash path
  // leads out of the trash's folders.
  std::vector<const gchar *> below;
  MorvekVfsPath *top = path;
  // Climbs until top is the component right under the root, gathering names deepest first:
  // "0-docs/a/b" leaves below = {b, a}. The root was refused above, so there is a parent at each
  // step.
  for (; !morvek_vfs_path_is_root(morvek_vfs_path_get_parent(top)); top = morvek_vfs_path_get_parent(top)) {
    const gchar *name = morvek_vfs_path_get_name(top);
    if (is_dot_name(name) || *name == '\0') {
      set_invalid_resource(error, path);
      return FALSE;
    }
    below.push_back(name);
  }
  const gchar *name = morvek_vfs_path_get_name(top);
  const gchar *p = name;
  while (g_ascii_isdigit(*p)) ++p;
  // Points past the terminator if the name is digits alone. The test for '-' below must therefore
  // stay ahead of those that read entry.
  const gchar *entry = p + 1;
  guint64 trash_index = 0;
  // Wants digits, a dash and a usable entry name: "0-x" passes, while "-x", "0x", "0-" and "0-.."
  // do not. At most nine digits are taken, so the largest index is 999999999, which fits a guint.
  // The entry itself may contain further dashes, as only the first one after the digits separates.
  if (p == name || *p != '-' || *entry == '\0' || is_dot_name(entry) || p - name > 9 ||
      !g_ascii_string_to_unsigned(std::string(name, p).c_str(), 10, 0, G_MAXUINT, &trash_index, nullptr)) {
    set_invalid_resource(error, path);
    return FALSE;
  }
  if (trash_index_return != nullptr) *trash_index_return = static_cast<guint>(trash_index);
  if (trash_entry_return != nullptr) *trash_entry_return = g_strdup(entry);
  if (relative_path_return != nullptr) {
    if (below.empty()) {
      *relative_path_return = nullptr;
    } else {
      std::string rel;
      // Walks backwards to turn the deepest-first list into a normal path: {b, a} becomes "a/b".
      for (auto it = below.rbegin(); it != below.rend(); ++it) rel.append(rel.empty() ? "" : "/").append(*it);
      *relative_path_return = g_strdup(rel.c_str());
    }
  }
  return TRUE;
}

MorvekVfsPath *_morvek_vfs_io_trash_path_new(guint trash_index, const gchar *trash_entry, const gchar *relative_path) {
  MK_RETURN_VAL_IF_FAIL(trash_entry != nullptr, nullptr);
  MorvekVfsPath *root = morvek_vfs_path_get_for_trash();
  // Must stay the counterpart of the parser: index, dash, entry. Index 0 and "docs" give "0-docs".
  GCharPtr top_name(g_strdup_printf("%u-%s", trash_index, trash_entry));
  MorvekVfsPath *path = morvek_vfs_path_relative(root, top_name.get());
  morvek_vfs_path_unref(root);
  if (relative_path != nullptr) {
    morvek::GStrvPtr parts(g_strsplit(relative_path, "/", -1));
    for (gchar **part = parts.get(); *part != nullptr; ++part) {
      // Leading, trailing and doubled slashes give empty pieces, which would otherwise become
      // nameless components that the parser refuses.
      if (**part == '\0') continue;
      // The child is made before the reference to its parent is given up, since it is built from
      // that parent.
      MorvekVfsPath *child = morvek_vfs_path_relative(path, *part);
      morvek_vfs_path_unref(path);
      path = child;
    }
  }
  return path;
}

// Turns "0-docs/a" into "<trash_dir>/files/docs/a" without touching the disk, so a result does not
// mean that the file exists. The caller frees it.
gchar *_morvek_vfs_io_trash_path_to_local(MorvekVfsPath *path, GError **error) {
  guint trash_index = 0;
  gchar *entry = nullptr, *relative = nullptr;
  if (!_morvek_vfs_io_trash_path_parse(path, &trash_index, &entry, &relative, error)) return nullptr;
  GCharPtr entry_owner(entry), relative_owner(relative);
  std::string trash_dir;
  if (!trash_dir_of(trash_index, &trash_dir, nullptr, error)) return nullptr;
  // For an entry itself relative is NULL, which simply ends the argument list early.
  return g_build_filename(trash_dir.c_str(), "files", entry, relative, nullptr);
}

gboolean _morvek_vfs_io_trash_new_trash_info(MorvekVfsPath *path, guint *trash_index_return, gchar **trash_entry_return,
                                             GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  std::string trash_dir;
  if (!trash_dir_of(0, &trash_dir, nullptr, error)) return FALSE;
  const std::string info_dir = trash_dir + "/info";
  const std::string files_dir = trash_dir + "/files";
  const gchar *name = morvek_vfs_path_get_name(path);

  // The factor three leaves room for a path whose bytes are all escaped, as each then takes the
  // form %XX.
  gchar uri[4097 * 3 + 16];
  if (morvek_vfs_path_to_uri(path, uri, sizeof(uri), error) < 0) return FALSE;
  // The record keeps the path with its URI escapes, without the scheme.
  const gchar *escaped = uri + strlen("file://");

  auto fail = [&](const std::string &record) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, _("Failed to open \"%s\" for writing"), record.c_str());
    return FALSE;
  };

  // The record is named after the entry plus ".trashinfo", so an entry as long as a file name may
  // be would give a record name no file system takes. Such names are cut at the start of a
  // character; the record's path keeps the whole name, which is what the trash shows and restores.
  auto entry_for = [name](guint n) {
    // Clashing names get a counter: "a.txt", then "a.txt$1", "a.txt$2". The suffix is deducted
    // from the room before the cut, so a shortened name keeps its counter and stays distinct.
    const std::string suffix = n == 0 ? std::string() : "$" + std::to_string(n);
    const size_t room = NAME_MAX - (sizeof(".trashinfo") - 1) - suffix.size();
    std::string base(name);
    if (base.size() > room) {
      // With a NAME_MAX of 255 and no suffix the room is 245 bytes. If byte 245 is the second byte
      // of a character that starts at 244, the cut steps back to 244 and drops that character
      // whole.
      size_t cut = room;
      while (cut > 0 && (static_cast<guchar>(base[cut]) & 0xC0) == 0x80) --cut;
      base.resize(cut);
    }
    return g_strdup((base + suffix).c_str());
  };

  bool made_folder = false;
  // n moves on only when a name is taken. After the "info" folder has been made the same name is
  // tried again, and made_folder limits that to one attempt, so a folder that keeps vanishing
  // cannot cause an endless loop.
  for (guint n = 0;;) {
    GCharPtr entry(entry_for(n));
    const std::string record = info_dir + "/" + entry.get() + ".trashinfo";
    // With O_EXCL the creation itself is the claim: of two threads or programs that want the same
    // name, one gets EEXIST and goes on to the next. Testing for the name first would leave a gap
    // between test and creation.
    const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) {
        ++n;
        continue;
      }
      if (errno == ENOENT && !made_folder) {
        made_folder = true;
        if (g_mkdir_with_parents(info_dir.c_str(), 0700) != 0) {
          _morvek_vfs_set_g_error_from_current_errno(error);
          return FALSE;
        }
        continue;
      }
      return fail(record);
    }
    // An entry of that name may lie in "files" without a record (left by another program);
    // it must never be taken over.
    struct stat sb {};
    // lstat also sees a dangling link, which occupies the name too. The new record is taken back
    // before moving on, as it would otherwise describe data that is not ours.
    if (lstat((files_dir + "/" + entry.get()).c_str(), &sb) == 0) {
      close(fd);
      g_unlink(record.c_str());
      ++n;
      continue;
    }
    // The record was created a moment ago, so its modification time serves as the deletion date,
    // taken from the file system that also stamps the trash.
    if (fstat(fd, &sb) != 0) {
      close(fd);
      g_unlink(record.c_str());
      return fail(record);
    }
    struct tm tm {};
    const time_t mtime = sb.st_mtim.tv_sec;
    gchar date[128];
    // strftime returns 0 when it fails, and so does this expression if the time cannot be
    // converted. The date then becomes an empty string rather than unset memory.
    const gsize date_length = localtime_r(&mtime, &tm) != nullptr ? strftime(date, sizeof(date), "%FT%T", &tm) : 0;
    date[date_length] = '\0';
    GCharPtr text(g_strdup_printf("[Trash Info]\nPath=%s\nDeletionDate=%s\n", escaped, date));
    const gsize length = strlen(text.get());
    const ssize_t written = write(fd, text.get(), length);
    // close() stands first so that the descriptor is released whatever write() returned. A late
    // error from close and a short write both count as failure, because a cut-off record could
    // name a wrong path.
    if (close(fd) != 0 || written != static_cast<ssize_t>(length)) {
      g_unlink(record.c_str());
      return fail(record);
    }
    if (trash_index_return != nullptr) *trash_index_return = 0;
    if (trash_entry_return != nullptr) *trash_entry_return = entry.release();
    return TRUE;
  }
}

namespace {

// The path with "." and ".." components and doubled slashes resolved by their names alone.
std::string lexically_normal(const std::string &path) {
  // Works on the text alone, without asking the disk, so links are not resolved and the path need
  // not exist. "/a/./b//../c" becomes "/a/c", ".." at the top is dropped, and the result begins
  // with a slash even for relative or empty input.
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(at, next - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    at = next + 1;
  }
  std::string out;
  for (const std::string &part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// Both paths must be normalised already. The check for a slash after the prefix keeps "/x/Trash2"
// from counting as inside "/x/Trash"; the root needs its own case because it ends in a slash
// itself.
bool lies_within(const std::string &path, const std::string &folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder == "/" || path[folder.size()] == '/'));
}

void set_bad_record(GError **error) {
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("The trash record names no valid original location"));
}

}  // namespace

// Works out the original location and the deletion date from a record's text. relative_path, which
// may be NULL, is appended, so a record for "/home/u/docs" asked about "a/b" gives
// "/home/u/docs/a/b". Either output may be NULL, and its key is then not required: a record
// without a date still yields its path.
gboolean _morvek_vfs_io_trash_parse_trash_info(const gchar *data, gsize length, const gchar *top_dir,
                                               const gchar *relative_path, gchar **original_path_return,
                                               gchar **deletion_date_return, GError **error) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> key_file(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_data(key_file.get(), data, length, G_KEY_FILE_NONE, error)) return FALSE;
  if (original_path_return != nullptr) {
    GCharPtr value(g_key_file_get_string(key_file.get(), "Trash Info", "Path", error));
    if (!value) return FALSE;
    GCharPtr unescaped(_morvek_vfs_unescape_uri(value.get(), "/", FALSE, error));
    if (!unescaped) return FALSE;
    // Restoring to "nowhere" or to the folder that holds the trash would put the file somewhere
    // nobody chose.
    const std::string_view text(unescaped.get());
    // The slash put in front lets relative values be judged alike: "a/.." becomes "/a/..", which
    // normalises to "/" and is refused, as are "." and "/".
    if (text.empty() || lexically_normal(std::string("/") + unescaped.get()) == "/" ) {
      set_bad_record(error);
      return FALSE;
    }
    GCharPtr joined(g_path_is_absolute(unescaped.get())
                        ? g_build_filename(unescaped.get(), relative_path, nullptr)
                        : g_build_filename(top_dir, unescaped.get(), relative_path, nullptr));
    // A record that sends its file back into the trash (where it would be taken for another
    // entry, or its record for a file) is refused.
    std::string trash_dir;
    if (trash_dir_of(0, &trash_dir, nullptr, nullptr) &&
        lies_within(lexically_normal(joined.get()), lexically_normal(trash_dir))) {
      set_bad_record(error);
      return FALSE;
    }
    *original_path_return = joined.release();
  }
  if (deletion_date_return != nullptr) {
    *deletion_date_return = g_key_file_get_string(key_file.get(), "Trash Info", "DeletionDate", error);
    // A failed call must hand nothing over, so the path already stored is freed and its pointer
    // reset. Otherwise a caller that ignores outputs on failure would leak it.
    if (*deletion_date_return == nullptr) {
      if (original_path_return != nullptr) g_clear_pointer(original_path_return, g_free);
      return FALSE;
    }
  }
  return TRUE;
}

namespace {

constexpr gsize kMaxRecordSize = 64 * 1024;

// A record is a small regular file: one planted as a link, a pipe or a device is never followed,
// waited on or read without end.
bool read_record(const std::string &record, std::string *contents, GError **error) {
  // O_NONBLOCK matters for a pipe, whose opening for reading would otherwise wait for a writer;
  // O_NOFOLLOW makes the open fail if the last component is a link. The type is checked afterwards
  // on the open descriptor, so the file cannot be swapped between check and read.
  const int fd = open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since making the display name may change errno.
    const int serrno = errno;
    GCharPtr shown(g_filename_display_name(record.c_str()));
    _morvek_vfs_set_g_error_from_errno_format(error, serrno, _("Failed to open \"%s\" for reading"), shown.get());
    return false;
  }
  struct stat sb {};
  bool ok = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size <= static_cast<off_t>(kMaxRecordSize);
  if (ok) {
    // One byte more than allowed, so that a file which grew after fstat is noticed: reaching that
    // extra byte means it is too long. It also keeps the read length above zero, so a return of 0
    // does mean the end of the file.
    contents->resize(kMaxRecordSize + 1);
    gsize got = 0;
    for (;;) {
      const ssize_t n = read(fd, contents->data() + got, contents->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<gsize>(n);
      if (got > kMaxRecordSize) {
        ok = false;
        break;
      }
    }
    contents->resize(got);
  }
  close(fd);
  if (!ok) {
    GCharPtr shown(g_filename_display_name(record.c_str()));
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("\"%s\" is no valid trash record"), shown.get());
  }
  return ok;
}

}  // namespace

// Finds the record through the entry, even for a path deep inside it, and lets the parser append
// the rest. Strings returned belong to the caller.
gboolean _morvek_vfs_io_trash_get_trash_info(MorvekVfsPath *path, gchar **original_path_return,
                                             gchar **deletion_date_return, GError **error) {
  guint trash_index = 0;
  gchar *entry = nullptr, *relative = nullptr;
  if (!_morvek_vfs_io_trash_path_parse(path, &trash_index, &entry, &relative, error)) return FALSE;
  GCharPtr entry_owner(entry), relative_owner(relative);
  std::string trash_dir, top_dir;
  if (!trash_dir_of(trash_index, &trash_dir, &top_dir, error)) return FALSE;
  std::string contents;
  if (!read_record(record_file(trash_dir, entry), &contents, error)) return FALSE;
  return _morvek_vfs_io_trash_parse_trash_info(contents.data(), contents.size(), top_dir.c_str(), relative,
                                               original_path_return, deletion_date_return, error);
}

gchar *_morvek_vfs_io_trash_get_metadata(MorvekVfsPath *path, MorvekVfsInfoMetadata metadata, GError **error) {
  gchar *result = nullptr;
  // The two record cases pass NULL for the value not wanted, so a fault in that one does not spoil
  // the other. If the lookup fails, result is still NULL and the error is set.
  switch (metadata) {
    case MORVEK_VFS_METADATA_SYMLINK_TARGET: {
      GCharPtr local(_morvek_vfs_io_trash_path_to_local(path, error));
      return local ? g_file_read_link(local.get(), error) : nullptr;
    }
    case MORVEK_VFS_METADATA_TRASH_ORIGINAL_PATH:
      _morvek_vfs_io_trash_get_trash_info(path, &result, nullptr, error);
      return result;
    case MORVEK_VFS_METADATA_TRASH_DELETION_DATE:
      _morvek_vfs_io_trash_get_trash_info(path, nullptr, &result, error);
      return result;
  }
  _morvek_vfs_set_g_error_not_supported(error);
  return nullptr;
}

// Compares the modification time of each "files" folder with the cached one and reports a change
// of the trash root if any differs. A folder's time changes when entries are added or removed
// directly in it, so edits deeper inside an entry go unnoticed here.
gboolean _morvek_vfs_io_trash_poll(void) {
  bool changed = false;
  g_mutex_lock(&trash_mutex);
  // The first call starts a timer of five seconds, which then keeps polling until shutdown removes
  // it. The id is tested under the lock, so two threads cannot both start one.
  if (poll_timer_id == 0) poll_timer_id = g_timeout_add(5000, poll_timeout, nullptr);
  if (trashes != nullptr)
    for (Trash &trash : *trashes) {
      const std::string files = trash.trash_dir + "/files";
      struct stat sb {};
      const gint64 mtime = lstat(files.c_str(), &sb) == 0 ? sb.st_mtim.tv_sec : 0;
      if (mtime != trash.files_mtime) {
        trash.files_mtime = mtime;
        trash.empty = _morvek_vfs_os_is_dir_empty(files.c_str());
        changed = true;
      }
    }
  g_mutex_unlock(&trash_mutex);
  // Fed after the unlock, and once however many trashes changed.
  if (changed) feed_trash_changed();
  return TRUE;
}

// Lists trash paths. Inside an entry the general scan does the work; at the root the "files"
// folders of the table are merged. A "files" folder that cannot be opened is skipped there, so
// NULL without an error is the normal result for an empty or unused trash.
GList *_morvek_vfs_io_trash_scandir(MorvekVfsPath *path, gboolean follow_links, GList **directories_return,
                                    GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  if (!morvek_vfs_path_is_root(path)) {
    GCharPtr local(_morvek_vfs_io_trash_path_to_local(path, error));
    if (!local) return nullptr;
    return _morvek_vfs_os_scandir(path, local.get(), follow_links, directories_return, error);
  }

  // Has to come before the lock is taken, as the poll takes the same one.
  _morvek_vfs_io_trash_poll();
  GList *result = nullptr;
  g_mutex_lock(&trash_mutex);
  for (guint n = 0; trashes != nullptr && n < trashes->size(); ++n) {
    const std::string files = (*trashes)[n].trash_dir + "/files";
    GDir *dir = g_dir_open(files.c_str(), 0, nullptr);
    if (dir == nullptr) continue;
    for (const gchar *name; (name = g_dir_read_name(dir)) != nullptr;) {
      MorvekVfsPath *entry = _morvek_vfs_io_trash_path_new(n, name, nullptr);
      result = g_list_prepend(result, entry);
      if (directories_return != nullptr) {
        // The type is looked up only if the caller wants the folders. With follow_links a link to
        // a folder counts as one. The entry put into *directories_return is the same pointer as in
        // result, without a reference of its own, so it must not be released twice.
        const std::string full = files + "/" + name;
        struct stat sb {};
        if ((follow_links ? stat(full.c_str(), &sb) : lstat(full.c_str(), &sb)) == 0 && S_ISDIR(sb.st_mode))
          *directories_return = g_list_prepend(*directories_return, entry);
      }
    }
    g_dir_close(dir);
  }
  g_mutex_unlock(&trash_mutex);
  return result;
}

GList *_morvek_vfs_io_trash_listdir(MorvekVfsPath *path, GError **error) {
  GList *entries = _morvek_vfs_io_trash_scandir(path, TRUE, nullptr, error);
  // Turns the list of paths into a list of infos in place. next is fetched first because the link
  // may be deleted; an entry without an info, for instance one removed since the scan, is left out
  // instead of failing the listing.
  for (GList *lp = entries, *next; lp != nullptr; lp = next) {
    next = lp->next;
    auto *entry = static_cast<MorvekVfsPath *>(lp->data);
    MorvekVfsInfo *info = _morvek_vfs_io_trash_get_info(entry, nullptr, TRUE);
    morvek_vfs_path_unref(entry);
    if (info != nullptr)
      lp->data = info;
    else
      entries = g_list_delete_link(entries, lp);
  }
  return entries;
}

MorvekVfsInfo *_morvek_vfs_io_trash_get_info(MorvekVfsPath *path, GError **error, gboolean fast) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  if (morvek_vfs_path_is_root(path)) {
    // Refreshes the cached time and emptiness read below, and must run before the lock is taken.
    _morvek_vfs_io_trash_poll();
    gint64 newest = 0;
    bool empty = true;
    g_mutex_lock(&trash_mutex);
    if (trashes != nullptr)
      for (const Trash &trash : *trashes) {
        newest = MAX(newest, trash.files_mtime);
        empty = empty && trash.empty;
      }
    g_mutex_unlock(&trash_mutex);
    // The root has no single folder behind it, so its info is made up from the cache. This works
    // even if the trash folder was never created: it then shows as empty with time 0.
    MorvekVfsInfo *info = _morvek_vfs_info_new_internal(path);
    info->type = MORVEK_VFS_FILE_TYPE_DIRECTORY;
    info->mode = 0700;
    info->flags = MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE;
    info->uid = getuid();
    info->gid = getgid();
    info->size = empty ? 0 : 4096;
    info->atime = info->mtime = info->ctime = newest;
    info->mime_info = _morvek_vfs_io_mime_get("inode/directory");
    info->custom_icon = g_strdup(empty ? "gnome-fs-trash-empty" : "gnome-fs-trash-full");
    info->display_name = g_strdup(_("Trash"));
    return info;
  }

  GCharPtr local(_morvek_vfs_io_trash_path_to_local(path, error));
  if (!local) return nullptr;
  MorvekVfsInfo *info = _morvek_vfs_io_local_get_info(path, local.get(), error, fast);
  // A name that is not valid text shows in its display form; a launcher shows a name of its own,
  // which stays.
  GCharPtr entry_shown(info != nullptr ? g_filename_display_name(morvek_vfs_path_get_name(path)) : nullptr);
  // Entry "0-report.txt$1" recorded for "/home/u/report.txt" is shown as "report.txt". Files
  // inside an entry kept their names and need no lookup. If the record cannot be read the numbered
  // name stays, and the info is still returned.
  if (info != nullptr && is_top_level(path) &&
      (strcmp(info->display_name, morvek_vfs_path_get_name(path)) == 0 ||
       strcmp(info->display_name, entry_shown.get()) == 0)) {
    // Show the name the file had before, not the numbered entry.
    gchar *original = nullptr;
    if (_morvek_vfs_io_trash_get_trash_info(path, &original, nullptr, nullptr)) {
      GCharPtr base(g_path_get_basename(original));
      _morvek_vfs_info_set_display_name(info, g_filename_display_name(base.get()));
      g_free(original);
    }
  }
  return info;
}

namespace {

// Trashing proper is kIntoTrash, which writes a record; kIntoEntry puts a file inside something
// already trashed and needs none.
enum class Direction { kWithin, kOut, kIntoEntry, kIntoTrash };

// Expects at least one of the two to be a trash path; two local paths are not recognised as such.
// A target that is the trash root itself comes out as kIntoEntry and fails later, when it is
// turned into a local path.
Direction direction_of(MorvekVfsPath *source, MorvekVfsPath *target) {
  const bool source_trash = morvek_vfs_path_get_scheme(source) == MORVEK_VFS_PATH_SCHEME_TRASH;
  const bool target_trash = morvek_vfs_path_get_scheme(target) == MORVEK_VFS_PATH_SCHEME_TRASH;
  if (source_trash && target_trash) return Direction::kWithin;
  if (source_trash) return Direction::kOut;
  return is_top_level(target) ? Direction::kIntoTrash : Direction::kIntoEntry;
}

void set_within_error(GError **error) {
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, _("Cannot move or copy files within the trash"));
}

// Writes the record and makes sure the "files" folder exists; on success the entry's trash path.
MorvekVfsPath *begin_trashing(MorvekVfsPath *source, guint *trash_index, GCharPtr *entry, GCharPtr *files_dir,
                              GError **error) {
  gchar *entry_name = nullptr;
  // Writing and marking share one hold of the lock, and trash_mutex is taken inside it. The slow
  // data transfer comes later, without either lock.
  g_mutex_lock(&inflight_mutex);
  const gboolean written = _morvek_vfs_io_trash_new_trash_info(source, trash_index, &entry_name, error);
  if (written) {
    if (inflight == nullptr) inflight = new std::set<std::string>;
    inflight->insert(entry_name);
  }
  g_mutex_unlock(&inflight_mutex);
  if (!written) return nullptr;
  // From here the caller's entry owns the string, while entry_name remains a borrowed pointer to
  // it. Each failure below removes the record and the mark, so the caller has nothing to undo when
  // it gets NULL.
  entry->reset(entry_name);
  GCharPtr trash_dir(_morvek_vfs_io_trash_get_trash_dir(*trash_index, error));
  if (!trash_dir) {
    drop_record(entry_name, *trash_index);
    end_trashing(entry_name);
    return nullptr;
  }
  files_dir->reset(g_build_filename(trash_dir.get(), "files", nullptr));
  MorvekVfsPath *files_path = morvek_vfs_path_new(files_dir->get(), error);
  // An existing folder is fine here. It is made after the record, so a failure must take the
  // record away again.
  const gboolean ok =
      files_path != nullptr && _morvek_vfs_io_ops_mkdir(files_path, 0700, MORVEK_VFS_IO_OPS_IGNORE_EEXIST, error);
  if (files_path != nullptr) morvek_vfs_path_unref(files_path);
  if (!ok) {
    drop_record(entry_name, *trash_index);
    end_trashing(entry_name);
    return nullptr;
  }
  return _morvek_vfs_io_trash_path_new(*trash_index, entry_name, nullptr);
}

// The trash folder, or a folder above it, cannot go into the trash: the rename would be refused at
// best, and a copy would feed on itself. Both the folders named on the way and those they really
// are (behind linked folders) count.
bool refuse_trashing_the_trash(MorvekVfsPath *source, GError **error) {
  GCharPtr source_text(morvek_vfs_path_dup_string(source));
  std::string trash_dir;
  if (!trash_dir_of(0, &trash_dir, nullptr, nullptr)) return false;
  // Something inside the trash folder (reached by its local name) is already in the trash.
  struct stat tb {};
  // Starts at the parent rather than the source, so that a link lying outside the trash is judged
  // by where it lies and not by what it points to.
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(source);
  GCharPtr parent_text(parent != nullptr ? morvek_vfs_path_dup_string(parent) : nullptr);
  GCharPtr real_parent(parent_text ? realpath(parent_text.get(), nullptr) : nullptr);
  if (real_parent && stat(trash_dir.c_str(), &tb) == 0) {
    // Climbs to "/" and compares device and inode, which also recognises the trash under another
    // name. For a source in "<trash>/files", the second step reaches the trash folder and matches.
    for (std::string folder = real_parent.get(); !folder.empty();) {
      struct stat fb {};
      if (stat(folder.c_str(), &fb) == 0 && fb.st_dev == tb.st_dev && fb.st_ino == tb.st_ino) {
        GCharPtr shown(morvek_vfs_path_dup_display_name(source));
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("\"%s\" is in the trash already"), shown.get());
        return true;
      }
      if (folder == "/") break;
      const size_t slash = folder.rfind('/');
      // Cutting at the slash turns "/home/u" into "/home"; for "/home" the slash is at 0 and one
      // character is kept, giving "/", where the loop ends.
      folder.resize(slash == 0 ? 1 : slash);
    }
  }
  // lstat keeps a link to such a folder trashable, as only the link would move. Anything that is
  // not a folder cannot hold the trash, so the climb is skipped.
  struct stat sb {};
  if (lstat(source_text.get(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
  GCharPtr real(realpath(trash_dir.c_str(), nullptr));
  // Climbs from the trash folder itself upwards, once by its configured name and once by its real
  // one. With the trash at "/home/u/.local/share/Trash", trashing "/home/u" is caught on the
  // fourth step up. If realpath fails the second start is empty and its loop does not run.
  for (const std::string &start : {trash_dir, std::string(real ? real.get() : "")}) {
    for (std::string folder = start; !folder.empty();) {
      struct stat fb {};
      if (lstat(folder.c_str(), &fb) == 0 && fb.st_dev == sb.st_dev && fb.st_ino == sb.st_ino) {
        GCharPtr shown(morvek_vfs_path_dup_display_name(source));
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                    _("The folder \"%s\" holds the trash and cannot be moved into it"), shown.get());
        return true;
      }
      if (folder == "/") break;
      const size_t slash = folder.rfind('/');
      // Ends the climb for a relative name, which runs out of slashes without reaching "/".
      if (slash == std::string::npos) break;
      folder.resize(slash == 0 ? 1 : slash);
    }
  }
  return false;
}

MorvekVfsPath *local_path_of(MorvekVfsPath *trash_path, GError **error) {
  return morvek_vfs_path_translate(trash_path, MORVEK_VFS_PATH_SCHEME_FILE, error);
}

}  // namespace

// Moves into, out of or deeper into the trash. *real_target_path_return is written only on
// success; when trashing it differs from the target asked for, since the entry is named after the
// source and may carry a counter.
gboolean _morvek_vfs_io_trash_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != nullptr && target_path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(real_target_path_return != nullptr, FALSE);
  switch (direction_of(source_path, target_path)) {
    case Direction::kWithin:
      set_within_error(error);
      return FALSE;
    case Direction::kOut: {
      MorvekVfsPath *local = local_path_of(source_path, error);
      if (local == nullptr) return FALSE;
      const gboolean ok = _morvek_vfs_io_local_move_file(local, target_path, error);
      morvek_vfs_path_unref(local);
      if (!ok) return FALSE;
      // The data is out; a record that cannot go now only shows up as a stale entry later.
      _morvek_vfs_io_trash_delete(source_path, nullptr);
      *real_target_path_return = morvek_vfs_path_ref(target_path);
      return TRUE;
    }
    case Direction::kIntoEntry: {
      MorvekVfsPath *local = local_path_of(target_path, error);
      if (local == nullptr) return FALSE;
      const gboolean ok = _morvek_vfs_io_local_move_file(source_path, local, error);
      morvek_vfs_path_unref(local);
      if (!ok) return FALSE;
      *real_target_path_return = morvek_vfs_path_ref(target_path);
      return TRUE;
    }
    case Direction::kIntoTrash: {
      // Must precede begin_trashing(), so that a refusal leaves no record behind.
      if (refuse_trashing_the_trash(source_path, error)) return FALSE;
      guint trash_index = 0;
      GCharPtr entry, files_dir;
      MorvekVfsPath *trash_path = begin_trashing(source_path, &trash_index, &entry, &files_dir, error);
      if (trash_path == nullptr) return FALSE;
      GCharPtr source(morvek_vfs_path_dup_string(source_path));
      GCharPtr target(g_build_filename(files_dir.get(), entry.get(), nullptr));
      // The name was free when the record was written, but another program may have taken it
      // since; the rename then fails instead of replacing that file. It also fails across file
      // systems, and the record is dropped in both cases.
      const bool moved = _morvek_vfs_io_local_rename_noreplace(source.get(), target.get(), error);
      if (!moved) drop_record(entry.get(), trash_index);
      end_trashing(entry.get());
      if (!moved) {
        morvek_vfs_path_unref(trash_path);
        return FALSE;
      }
      feed_trash_changed();
      *real_target_path_return = trash_path;
      return TRUE;
    }
  }
  return FALSE;
}

// Takes the same routes as the move, with progress reports. Copying out leaves the entry and its
// record in place, because the data stays in the trash as well.
gboolean _morvek_vfs_io_trash_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return,
                                        MorvekVfsIOOpsProgressCallback callback, gpointer callback_data,
                                        GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != nullptr && target_path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(real_target_path_return != nullptr, FALSE);
  switch (direction_of(source_path, target_path)) {
    case Direction::kWithin:
      set_within_error(error);
      return FALSE;
    case Direction::kOut:
    case Direction::kIntoEntry: {
      // Exactly one side is in the trash here, and that side is replaced by its local path, so
      // that the ordinary copy can do the work.
      const bool out = morvek_vfs_path_get_scheme(source_path) == MORVEK_VFS_PATH_SCHEME_TRASH;
      MorvekVfsPath *local = local_path_of(out ? source_path : target_path, error);
      if (local == nullptr) return FALSE;
      const gboolean ok =
          out ? _morvek_vfs_io_ops_copy_file(local, target_path, nullptr, callback, callback_data, error)
              : _morvek_vfs_io_ops_copy_file(source_path, local, nullptr, callback, callback_data, error);
      morvek_vfs_path_unref(local);
      if (!ok) return FALSE;
      *real_target_path_return = morvek_vfs_path_ref(target_path);
      return TRUE;
    }
    case Direction::kIntoTrash: {
      if (refuse_trashing_the_trash(source_path, error)) return FALSE;
      guint trash_index = 0;
      GCharPtr entry, files_dir;
      MorvekVfsPath *trash_path = begin_trashing(source_path, &trash_index, &entry, &files_dir, error);
      if (trash_path == nullptr) return FALSE;
      GCharPtr target(g_build_filename(files_dir.get(), entry.get(), nullptr));
      // A failure here is handled together with a failed copy below, so the record and the mark
      // are cleaned up in one place.
      MorvekVfsPath *local = morvek_vfs_path_new(target.get(), error);
      struct stat sb {};
      // Tested before the copy, to tell a partial result of ours from a file someone else put
      // there in the meantime. The latter must not be removed when the copy fails; only our record
      // goes.
      const bool existed = lstat(target.get(), &sb) == 0;
      const gboolean ok =
          local != nullptr && _morvek_vfs_io_ops_copy_file(source_path, local, nullptr, callback, callback_data, error);
      if (local != nullptr) morvek_vfs_path_unref(local);
      if (!ok) {
        // A partial file goes with its record; a partial folder that still holds entries stays,
        // and so does the record that explains it.
        if (existed || lstat(target.get(), &sb) != 0 || g_remove(target.get()) == 0)
          drop_record(entry.get(), trash_index);
        end_trashing(entry.get());
        morvek_vfs_path_unref(trash_path);
        return FALSE;
      }
      end_trashing(entry.get());
      feed_trash_changed();
      *real_target_path_return = trash_path;
      return TRUE;
    }
  }
  return FALSE;
}

// Removes a single file or an empty folder. A folder with contents gives an error and keeps its
// record, so its entry can still be restored; callers have to empty it first.
gboolean _morvek_vfs_io_trash_delete(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  GCharPtr local(_morvek_vfs_io_trash_path_to_local(path, error));
  if (!local) return FALSE;
  // Data that is already gone counts as deleted. The move out of the trash depends on this: it
  // calls here after the file has left, to get rid of the record.
  if (g_remove(local.get()) != 0 && errno != ENOENT) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  _morvek_vfs_io_trash_forget_entry(path);
  return TRUE;
}

// Drops the record of an entry whose data is gone and reports the change. Paths inside an entry
// are ignored, as the record belongs to the entry as a whole and must outlive its parts.
void _morvek_vfs_io_trash_forget_entry(MorvekVfsPath *path) {
  MK_RETURN_IF_FAIL(path != nullptr);
  if (!is_top_level(path)) return;
  guint trash_index = 0;
  gchar *entry = nullptr;
  if (_morvek_vfs_io_trash_path_parse(path, &trash_index, &entry, nullptr, nullptr)) {
    std::string trash_dir;
    if (trash_dir_of(trash_index, &trash_dir, nullptr, nullptr)) g_unlink(record_file(trash_dir, entry).c_str());
    g_free(entry);
  }
  feed_trash_changed();
}

// Removes records whose entry no longer exists in "files". The folder names are copied out first,
// so that trash_mutex is not held while inflight_mutex is taken.
void _morvek_vfs_io_trash_remove_orphan_records(void) {
  std::vector<std::string> dirs;
  g_mutex_lock(&trash_mutex);
  if (trashes != nullptr)
    for (const Trash &trash : *trashes) dirs.push_back(trash.trash_dir);
  g_mutex_unlock(&trash_mutex);
  constexpr std::string_view kSuffix = ".trashinfo";
  for (const std::string &trash_dir : dirs) {
    const std::string info = trash_dir + "/info", files = trash_dir + "/files";
    GDir *dir = g_dir_open(info.c_str(), 0, nullptr);
    if (dir == nullptr) continue;
    // The names are read in full before anything is deleted, because changing a folder while
    // reading it may make the scan miss entries.
    std::vector<std::string> names;
    for (const gchar *name; (name = g_dir_read_name(dir)) != nullptr;) names.emplace_back(name);
    g_dir_close(dir);
    // Read once, before the checks. A record written later has a time at or after it, giving an
    // age of zero or less, and is kept.
    const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    for (const std::string &record : names) {
      // Skips other files, and a bare ".trashinfo", whose entry name would be empty and whose
      // check would then look at the "files" folder itself.
      if (record.size() <= kSuffix.size() || !std::string_view(record).ends_with(kSuffix)) continue;
      const std::string entry(record.substr(0, record.size() - kSuffix.size()));
      const std::string record_path = info + "/" + record;
      // Locked per record rather than for the whole sweep, so that trashings in other threads can
      // start in between.
      g_mutex_lock(&inflight_mutex);
      struct stat sb {}, rb {};
      // Four conditions must hold: not marked here, no data of that name, a record that can still
      // be examined, and an age of at least the grace period; at 59 seconds it stays, at 60 it
      // goes. Only ENOENT proves the data missing; after another error, such as a denied access,
      // the record is kept.
      const bool orphan = (inflight == nullptr || inflight->count(entry) == 0) &&
                          lstat((files + "/" + entry).c_str(), &sb) != 0 && errno == ENOENT &&
                          lstat(record_path.c_str(), &rb) == 0 && now - rb.st_mtim.tv_sec >= kOrphanGraceSeconds;
      if (orphan) g_unlink(record_path.c_str());
      g_mutex_unlock(&inflight_mutex);
    }
  }
  feed_trash_changed();
}
