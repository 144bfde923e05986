#include "browser/metafile.h"

#include <fcntl.h>
#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tdb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/gobject.h"
#include "util/check.h"
#include "util/resource.h"

namespace {

// Room for PATH_MAX bytes of path text plus the longest scope suffix.
constexpr gsize kKeyBufferSize = 4102;

struct MorvekMetafilePrivate {
  TDB_CONTEXT *context = nullptr;
  // Why the database could not be opened, for the stores that fail because of it.
  std::string open_failure;
  // The last fetched value; fetch results point into it.
  unsigned char *buffer = nullptr;
  size_t size = 0;
};

// A value is a run of records, each whole 4-byte words: the key byte, the text, its NUL and NUL
// padding. Anything else (left by a crash or another writer) counts as no value at all.
bool valid_value(const unsigned char *data, size_t size) {
  return data && size >= 4 && size % 4 == 0 && data[size - 1] == '\0';
}

// Calls f(record, record size) for each record of a valid value until f returns false. A record's
// first byte is its key and its text follows, NUL-terminated within the record.
template <typename F>
void for_each_record(const unsigned char *data, size_t size, F f) {
  size_t offset = 0;
  while (offset < size) {
    size_t end = offset;
    // The record ends with the first word whose last byte is NUL; a valid value ends with one.
    while (data[end + 3] != '\0') end += 4;
    end += 4;
    if (!f(data + offset, end - offset)) return;
    offset = end;
  }
}

// The database key of (path, scope): the path's text and the scope's suffix, without a NUL.
bool make_key(MorvekVfsPath *path, MorvekMetafileScope scope, std::string &key) {
  gchar buffer[kKeyBufferSize];
  gssize n = morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_FILE
                 ? morvek_vfs_path_to_string(path, buffer, sizeof buffer, nullptr)
                 : morvek_vfs_path_to_uri(path, buffer, sizeof buffer, nullptr);
  if (n <= 0) return false;
  const char *suffix = scope == MORVEK_METAFILE_SCOPE_CHILDREN      ? "/*/"
                       : scope == MORVEK_METAFILE_SCOPE_DESCENDANTS ? "/**/"
                                                                    : "";
  if (gsize(n) + strlen(suffix) > sizeof buffer) return false;
  key.assign(buffer, gsize(n) - 1);
  key.append(suffix);
  return true;
}

TDB_DATA as_data(const std::string &s) {
  return TDB_DATA{reinterpret_cast<unsigned char *>(const_cast<char *>(s.data())), s.size()};
}

MorvekMetafile *default_metafile;

}  // namespace

struct _MorvekMetafile {
  GObject parent_instance;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekMetafile, morvek_metafile, G_TYPE_OBJECT, MorvekMetafilePrivate)

static MorvekMetafilePrivate *priv(MorvekMetafile *metafile) {
  return static_cast<MorvekMetafilePrivate *>(morvek_metafile_get_instance_private(metafile));
}

static void morvek_metafile_finalize(GObject *object) {
  auto *p = priv(MORVEK_METAFILE(object));
  if (p->context) tdb_close(p->context);
  free(p->buffer);
  G_OBJECT_CLASS(morvek_metafile_parent_class)->finalize(object);
}

static void morvek_metafile_class_init(MorvekMetafileClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_metafile_finalize;
}

static void morvek_metafile_init(MorvekMetafile *metafile) {
  auto *p = morvek_metafile_get_instance_private(metafile);
  gchar *filename = yorb_resource_save_location(YORB_RESOURCE_CACHE, "Morvek/metafile.tdb", TRUE);
  if (!filename) {
    gchar *folder = yorb_resource_save_location(YORB_RESOURCE_CACHE, "Morvek/", FALSE);
    g_warning("Failed to create the Morvek cache directory in %s", folder);
    gchar *text = g_strdup_printf(_("Failed to create the Morvek cache directory in %s"), folder);
    p->open_failure = text;
    g_free(text);
    g_free(folder);
    return;
  }
  struct stat before;
  const bool existed = lstat(filename, &before) == 0;
  p->context = tdb_open(filename, 0, TDB_DEFAULT, O_CREAT | O_RDWR, 0600);
  int errsv = errno;
  struct stat now;
  // A database the library cannot read (cut short by a crash or a full disk) would stay unusable
  // in every later session; it is only a cache, so it is kept aside as "<name>.bad" and begun
  // anew. Only the file that failed is moved, not one that another instance made meanwhile.
  if (!p->context && (errsv == EINVAL || errsv == EIO) && existed && lstat(filename, &now) == 0 &&
      S_ISREG(now.st_mode) && now.st_dev == before.st_dev && now.st_ino == before.st_ino) {
    std::string aside = std::string(filename) + ".bad";
    if (rename(filename, aside.c_str()) == 0) {
      g_warning("The metafile database %s could not be read; it was kept as %s and started anew.", filename,
                aside.c_str());
      p->context = tdb_open(filename, 0, TDB_DEFAULT, O_CREAT | O_RDWR | O_EXCL, 0600);
      errsv = errno;
    }
  }
  if (!p->context) {
    g_warning("Failed to open metafile database in %s: %s.", filename, g_strerror(errsv));
    gchar *text = g_strdup_printf(_("Failed to open metafile database in %s: %s"), filename, g_strerror(errsv));
    p->open_failure = text;
    g_free(text);
  }
  g_free(filename);
}

MorvekMetafile *morvek_metafile_get_default(void) {
  if (default_metafile) return MORVEK_METAFILE(g_object_ref(default_metafile));
  default_metafile = MORVEK_METAFILE(g_object_new(MORVEK_TYPE_METAFILE, nullptr));
  g_object_add_weak_pointer(G_OBJECT(default_metafile), reinterpret_cast<gpointer *>(&default_metafile));
  return default_metafile;
}

// The text of key in the value of (path, scope), read into the fetch buffer; NULL when absent.
static const gchar *fetch_one(MorvekMetafilePrivate *p, MorvekVfsPath *path, MorvekMetafileScope scope,
                              MorvekMetafileKey key) {
  std::string dbkey;
  if (!make_key(path, scope, dbkey)) return nullptr;
  TDB_DATA data = tdb_fetch(p->context, as_data(dbkey));
  if (!data.dptr) return nullptr;
  free(p->buffer);
  p->buffer = data.dptr;
  p->size = data.dsize;
  if (!valid_value(p->buffer, p->size)) return nullptr;
  const gchar *found = nullptr;
  for_each_record(p->buffer, p->size, [&](const unsigned char *record, size_t) {
    if (record[0] == key) found = reinterpret_cast<const gchar *>(record + 1);
    return found == nullptr;
  });
  return found;
}

const gchar *morvek_metafile_fetch(MorvekMetafile *metafile, MorvekVfsPath *path, MorvekMetafileKey key,
                                   const gchar *default_value) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_METAFILE(metafile), default_value);
  MK_RETURN_VAL_IF_FAIL(path != NULL, default_value);
  auto *p = priv(metafile);
  if (!p->context) return default_value;

  if (const gchar *own = fetch_one(p, path, MORVEK_METAFILE_SCOPE_SELF, key)) return own;
  if (key == MORVEK_METAFILE_KEY_EMBLEMS) return default_value;
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(path);
  if (!parent) return default_value;
  if (const gchar *rule = fetch_one(p, parent, MORVEK_METAFILE_SCOPE_CHILDREN, key)) return rule;
  for (MorvekVfsPath *ancestor = morvek_vfs_path_get_parent(parent); ancestor;
       ancestor = morvek_vfs_path_get_parent(ancestor))
    if (const gchar *rule = fetch_one(p, ancestor, MORVEK_METAFILE_SCOPE_DESCENDANTS, key)) return rule;
  return default_value;
}

// The reason of a failed write. The library keeps its error code from earlier calls (a replace
// looks the key up first), and when the file cannot grow it sets neither that code nor errno: it
// preallocates the growth and only gets the error back. So a system error set during the write is
// the reason when there is one; else a file system with less room left than the file's size and
// the record (the library grows the file by a share of its size) is taken for a full disk.
static void set_tdb_error(TDB_CONTEXT *context, int errsv, size_t record_size, GError **error) {
  if (errsv == 0) {
    struct stat st;
    struct statvfs fs;
    const int fd = tdb_fd(context);
    if (fstat(fd, &st) == 0 && fstatvfs(fd, &fs) == 0 &&
        guint64(fs.f_bavail) * fs.f_frsize < guint64(st.st_size) + record_size)
      errsv = ENOSPC;
  }
  if (errsv != 0)
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errsv), _("Failed to write the metafile database: %s"),
                g_strerror(errsv));
  else
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, _("Failed to write the metafile database: %s"),
                tdb_errorstr(context));
}

static bool store_one(TDB_CONTEXT *context, MorvekVfsPath *path, MorvekMetafileScope scope, MorvekMetafileKey key,
                      const gchar *value, const gchar *default_value, GError **error) {
  std::string dbkey;
  if (!make_key(path, scope, dbkey)) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG, _("The path is too long to keep settings for"));
    return false;
  }

  // Another instance may rewrite the same key between our read and our write; holding the key's
  // lock across both keeps its records from being written back over theirs.
  const TDB_DATA locked = as_data(dbkey);
  const bool have_lock = tdb_chainlock(context, locked) == 0;
  struct Unlock {
    TDB_CONTEXT *context;
    TDB_DATA key;
    bool held;
    ~Unlock() {
      if (held) tdb_chainunlock(context, key);
    }
  } unlock{context, locked, have_lock};

  std::string next;
  if (g_strcmp0(value, default_value) != 0) {
    const std::string_view text = value ? value : "";
    next.push_back(char(key));
    next.append(text);
    next.append(4 - (text.size() + 1) % 4, '\0');
  }
  TDB_DATA current = tdb_fetch(context, as_data(dbkey));
  if (valid_value(current.dptr, current.dsize))
    for_each_record(current.dptr, current.dsize, [&](const unsigned char *record, size_t length) {
      if (record[0] != key) next.append(reinterpret_cast<const char *>(record), length);
      return true;
    });
  free(current.dptr);

  errno = 0;
  if (next.empty()) {
    // Nothing stored is what was asked for.
    if (tdb_delete(context, as_data(dbkey)) == 0 || tdb_error(context) == TDB_ERR_NOEXIST) return true;
  } else if (tdb_store(context, as_data(dbkey), as_data(next), TDB_REPLACE) == 0) {
    return true;
  }
  set_tdb_error(context, errno, dbkey.size() + next.size(), error);
  return false;
}

gboolean morvek_metafile_store(MorvekMetafile *metafile, MorvekVfsPath *path, MorvekMetafileKey key,
                               const gchar *value, const gchar *default_value, MorvekMetafileScope scope_mask,
                               GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_METAFILE(metafile), FALSE);
  MK_RETURN_VAL_IF_FAIL(path != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  auto *p = priv(metafile);
  if (!p->context) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, p->open_failure.c_str());
    return FALSE;
  }
  for (auto scope : {MORVEK_METAFILE_SCOPE_SELF, MORVEK_METAFILE_SCOPE_CHILDREN, MORVEK_METAFILE_SCOPE_DESCENDANTS})
    if ((scope_mask & scope) && !store_one(p->context, path, scope, key, value, default_value, error)) return FALSE;
  return TRUE;
}
