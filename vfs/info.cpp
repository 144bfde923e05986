/*
 * Creates, shares, copies, compares and launches the records that describe one file each. A record
 * starts from a path, whose scheme decides whether the trash or the local backend fills it in;
 * metadata reads branch the same way, while renaming refuses trash paths. Records are shared by an
 * atomic count, and the last release drops the strings, MIME info and path they hold. The display
 * name may point into the path's own name instead of being a separate string, so code that
 * replaces or frees it must test for that while the path is still held. Launching turns a record
 * into an argument vector, picks a working folder and hands both to the spawn helper.
 */
#include "vfs/info.h"

#include <glib/gi18n-lib.h>

#include <string.h>

#include "util/check.h"
#include "util/rc.h"
#include "util/ref-ptr.h"
#include "vfs/exec.h"
#include "vfs/io-local.h"
#include "vfs/io-trash.h"
#include "vfs/mime-handler.h"
#include "vfs/desktop-file.h"

using morvek::GCharPtr;
using morvek::GStrvPtr;

// A large folder holds one info per file: keep the record free of padding.
static_assert(sizeof(MorvekVfsInfo) == 88, "MorvekVfsInfo grew");

// Boxed copies go through the reference function, so copying a GValue of this type shares the
// record; a separate record comes only from morvek_vfs_info_copy.
G_DEFINE_BOXED_TYPE(MorvekVfsInfo, morvek_vfs_info, morvek_vfs_info_ref, morvek_vfs_info_unref)

namespace {

constexpr gsize kPathBufferSize = 4097;

// Compares addresses, not text: a display name with the same characters in its own allocation
// counts as owned and must be freed. The answer is meaningful only while info->path is the path
// the name was borrowed from.
bool display_name_is_borrowed(const MorvekVfsInfo *info) {
  return info->path != nullptr && info->display_name == morvek_vfs_path_get_name(info->path);
}

// Decides whether launching reads the file as a launcher or runs it directly. A record without
// MIME info counts as a plain program, and so does a file named ".directory", even when its MIME
// type is that of a desktop entry.
bool is_desktop_entry(const MorvekVfsInfo *info) {
  return info->mime_info != nullptr &&
         strcmp(morvek_vfs_mime_info_get_name(info->mime_info), "application/x-desktop") == 0 &&
         strcmp(morvek_vfs_path_get_name(info->path), ".directory") != 0;
}

}  // namespace

// The caller receives the single initial reference, and the record takes its own reference on the
// path. The zeroed memory matters: a record dropped before a backend has filled it in is still
// released correctly, because the null strings and null MIME info are skipped or harmless to
// g_free.
MorvekVfsInfo *_morvek_vfs_info_new_internal(MorvekVfsPath *path) {
  auto *info = static_cast<MorvekVfsInfo *>(_morvek_vfs_small_alloc0(sizeof(MorvekVfsInfo)));
  info->ref_count = 1;
  info->path = morvek_vfs_path_ref(path);
  return info;
}

// The length test runs first, which keeps name[length - 1] inside the string for an empty name and
// leaves a lone "." or "~" visible. So ".a" and "a~" are hidden, and ".." is as well.
gboolean _morvek_vfs_info_name_is_hidden(const gchar *name) {
  const gsize length = strlen(name);
  return length > 1 && (name[0] == '.' || name[length - 1] == '~');
}

// The record takes over the new string. Passing the path's own name is also allowed: the pointer
// comparison then recognises it as borrowed and it is not freed here or in the final unref.
void _morvek_vfs_info_set_display_name(MorvekVfsInfo *info, gchar *owned_display_name) {
  if (info->display_name != nullptr && !display_name_is_borrowed(info)) g_free(info->display_name);
  info->display_name = owned_display_name;
}

MorvekVfsInfo *_morvek_vfs_info_new_for_path_any(MorvekVfsPath *path, GError **error, gboolean fast) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  // The trash backend works from the path object itself; the local one also needs the path as
  // text, which is built in a stack buffer and is therefore valid only during that call.
  if (morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH)
    return _morvek_vfs_io_trash_get_info(path, error, fast);
  gchar buffer[kPathBufferSize];
  if (morvek_vfs_path_to_string(path, buffer, sizeof(buffer), error) < 0) return nullptr;
  return _morvek_vfs_io_local_get_info(path, buffer, error, fast);
}

MorvekVfsInfo *morvek_vfs_info_new_for_path(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  return _morvek_vfs_info_new_for_path_any(path, error, FALSE);
}

MorvekVfsInfo *morvek_vfs_info_new_for_path_fast(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  return _morvek_vfs_info_new_for_path_any(path, error, TRUE);
}

// The caller must already hold a reference, or know that someone else does for the whole call; a
// count of zero is rejected, not revived.
MorvekVfsInfo *morvek_vfs_info_ref(MorvekVfsInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(g_atomic_int_get(&info->ref_count) > 0, nullptr);
  g_atomic_int_inc(&info->ref_count);
  return info;
}

void morvek_vfs_info_unref(MorvekVfsInfo *info) {
  MK_RETURN_IF_FAIL(info != nullptr);
  MK_RETURN_IF_FAIL(g_atomic_int_get(&info->ref_count) > 0);
  if (!g_atomic_int_dec_and_test(&info->ref_count)) return;
  // This must come before the path is released, since the test reads the name stored in the path.
  // The size passed at the end has to equal the size used at allocation.
  if (!display_name_is_borrowed(info)) g_free(info->display_name);
  g_free(info->custom_icon);
  if (info->mime_info != nullptr) morvek_vfs_mime_info_unref(info->mime_info);
  if (info->path != nullptr) morvek_vfs_path_unref(info->path);
  _morvek_vfs_small_free(info, sizeof(MorvekVfsInfo));
}

MorvekVfsInfo *morvek_vfs_info_copy(const MorvekVfsInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, nullptr);
  auto *dst = static_cast<MorvekVfsInfo *>(_morvek_vfs_small_alloc0(sizeof(MorvekVfsInfo)));
  *dst = *info;
  // The structure assignment also copied the source's count and pointers. The count restarts at 1,
  // the MIME info and path gain a reference for the new holder, and the strings are duplicated so
  // that each record frees its own.
  dst->ref_count = 1;
  if (dst->mime_info != nullptr) morvek_vfs_mime_info_ref(dst->mime_info);
  if (dst->path != nullptr) morvek_vfs_path_ref(dst->path);
  dst->custom_icon = g_strdup(info->custom_icon);
  // A borrowed name becomes an owned one here: the copy shares the path, but its display name lies
  // at a new address, so the final unref frees it.
  dst->display_name = g_strdup(info->display_name);
  return dst;
}

// The string stays owned by the record and is valid only until the icon is replaced or the record
// is freed.
const gchar *morvek_vfs_info_get_custom_icon(const MorvekVfsInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, nullptr);
  return info->custom_icon;
}

// FALSE also covers a path with no equivalent in the file scheme, and no error is reported for it.
// The translated path is a separate reference that is dropped once the backend has answered.
gboolean morvek_vfs_info_get_free_space(const MorvekVfsInfo *info, guint64 *free_space_return) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, FALSE);
  MorvekVfsPath *local = morvek_vfs_path_translate(info->path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr);
  if (local == nullptr) return FALSE;
  const gboolean result = _morvek_vfs_io_local_get_free_space(local, free_space_return);
  morvek_vfs_path_unref(local);
  return result;
}

gboolean morvek_vfs_info_set_custom_icon(MorvekVfsInfo *info, const gchar *custom_icon, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(custom_icon != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  GCharPtr filename(morvek_vfs_path_translate_dup_string(info->path, MORVEK_VFS_PATH_SCHEME_FILE, error));
  if (!filename) return FALSE;
  // The desktop file is written first, so a failed write leaves the record showing the icon it had
  // before.
  if (!_morvek_vfs_desktop_file_set_value(filename.get(), "Icon", custom_icon, error)) return FALSE;
  g_free(info->custom_icon);
  info->custom_icon = g_strdup(custom_icon);
  return TRUE;
}

gchar *morvek_vfs_info_get_metadata(const MorvekVfsInfo *info, MorvekVfsInfoMetadata metadata, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  if (morvek_vfs_path_get_scheme(info->path) == MORVEK_VFS_PATH_SCHEME_TRASH)
    return _morvek_vfs_io_trash_get_metadata(info->path, metadata, error);
  return _morvek_vfs_io_local_get_metadata(info->path, metadata, error);
}

gchar *morvek_vfs_info_read_link(const MorvekVfsInfo *info, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  return morvek_vfs_info_get_metadata(info, MORVEK_VFS_METADATA_SYMLINK_TARGET, error);
}

namespace {

// The launcher's own command line, with its environment-expanding keys first.
gboolean desktop_entry_argv(YorbRc *rc, const gchar *filename, GList *path_list, gchar ***argv,
                            gboolean *startup_notify, GCharPtr *icon, GError **error) {
  const gchar *exec = nullptr;
  gboolean expand_env = FALSE;
  // The first of the two keys that is present wins and switches environment expansion on. "Exec"
  // is consulted only when both are missing, and then expansion stays off.
  for (const char *key : {"X-Quembrit-Command-Exec", "X-Quembrit-Env-Exec"})
    if ((exec = yorb_rc_read_entry_untranslated(rc, key, nullptr)) != nullptr) {
      expand_env = TRUE;
      break;
    }
  if (exec == nullptr) exec = yorb_rc_read_entry_untranslated(rc, "Exec", nullptr);
  if (exec == nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("No Exec field specified"));
    return FALSE;
  }
  const gchar *name = yorb_rc_read_entry(rc, "Name", nullptr);
  // Duplicated because the caller closes rc before it spawns the program, and the icon name is
  // still needed then.
  icon->reset(g_strdup(yorb_rc_read_entry_untranslated(rc, "Icon", nullptr)));
  const gboolean terminal = yorb_rc_read_bool_entry(rc, "Terminal", FALSE);
  *startup_notify =
      yorb_rc_read_bool_entry(rc, "StartupNotify", FALSE) || yorb_rc_read_bool_entry(rc, "X-KDE-StartupNotify", FALSE);
  return _morvek_vfs_exec_parse(exec, expand_env, path_list, icon->get(), name, filename, terminal, nullptr, argv,
                                error);
}

// A plain program gets its files as words of their own; its own name is never read as a
// template, so a "%" in it stays a "%".
gchar **program_argv(const gchar *filename, GList *path_list, GError **error) {
  GPtrArray *words = g_ptr_array_new();
  g_ptr_array_add(words, g_strdup(filename));
  for (GList *lp = path_list; lp != nullptr; lp = lp->next) {
    gchar *file = morvek_vfs_path_translate_dup_string(static_cast<MorvekVfsPath *>(lp->data),
                                                       MORVEK_VFS_PATH_SCHEME_FILE, error);
    if (file == nullptr) {
      // The terminating null turns the partly filled array into a valid string vector, so
      // g_strfreev can release the words gathered so far. One file that cannot be translated thus
      // cancels the whole launch.
      g_ptr_array_add(words, nullptr);
      g_strfreev(reinterpret_cast<gchar **>(g_ptr_array_free(words, FALSE)));
      return nullptr;
    }
    g_ptr_array_add(words, file);
  }
  // For the program "/opt/run" and the files "/data/a" and "/data/b" the result is "/opt/run",
  // "/data/a", "/data/b" and the closing null.
  g_ptr_array_add(words, nullptr);
  return reinterpret_cast<gchar **>(g_ptr_array_free(words, FALSE));
}

}  // namespace

gboolean morvek_vfs_info_execute(const MorvekVfsInfo *info, GdkScreen *screen, GList *path_list,
                                 const gchar *working_directory, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(screen == nullptr || GDK_IS_SCREEN(screen), FALSE);
  MK_RETURN_VAL_IF_FAIL(working_directory == nullptr || g_path_is_absolute(working_directory), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);

  if (screen == nullptr) screen = gdk_screen_get_default();
  GCharPtr filename(morvek_vfs_path_translate_dup_string(info->path, MORVEK_VFS_PATH_SCHEME_FILE, error));
  if (!filename) return FALSE;

  gchar **argv = nullptr;
  gboolean startup_notify = FALSE;
  GCharPtr icon;
  // Both branches must leave argv filled or return; only a launcher can also set the startup
  // notification and the icon.
  if (is_desktop_entry(info)) {
    YorbRc *rc = yorb_rc_simple_open(filename.get(), TRUE);
    if (rc == nullptr) {
      g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Failed to parse file"));
      return FALSE;
    }
    yorb_rc_set_group(rc, "Desktop Entry");
    // A launcher without a Type key is treated as an application.
    const gchar *type = yorb_rc_read_entry_untranslated(rc, "Type", "Application");
    gboolean ok = FALSE;
    if (strcmp(type, "Application") == 0) {
      ok = desktop_entry_argv(rc, filename.get(), path_list, &argv, &startup_notify, &icon, error);
    } else if (strcmp(type, "Link") == 0) {
      const gchar *url = yorb_rc_read_entry_untranslated(rc, "URL", nullptr);
      if (url == nullptr)
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("No URL field specified"));
      else
        ok = _morvek_vfs_mime_open_link_URI(url, screen);
      // The URL string was read from rc, so rc is closed only after the link has been opened.
      // Returning here skips the spawn below: a link has no argument vector, and path_list and
      // working_directory play no part in it.
      yorb_rc_close(rc);
      return ok;
    } else {
      g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Invalid desktop file"));
    }
    yorb_rc_close(rc);
    if (!ok) return FALSE;
  } else {
    argv = program_argv(filename.get(), path_list, error);
    if (argv == nullptr) return FALSE;
  }

  // Owns the derived folder until the spawn has happened, since working_directory only points into
  // it. With a first file "/data/a.txt" the program starts in "/data"; with no files,
  // "/opt/app/run" starts in "/opt/app". If the first file has no parent, or the parent has no
  // local form, the folder stays null and the launch still goes ahead.
  GCharPtr folder;
  if (working_directory == nullptr) {
    if (path_list != nullptr) {
      auto *first = static_cast<MorvekVfsPath *>(path_list->data);
      MorvekVfsPath *parent = morvek_vfs_path_get_parent(first);
      if (parent != nullptr)
        folder.reset(morvek_vfs_path_translate_dup_string(parent, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
    } else {
      folder.reset(g_path_get_dirname(filename.get()));
    }
    working_directory = folder.get();
  }

  const gboolean result = _morvek_vfs_exec_on_screen(screen, working_directory, argv, nullptr, G_SPAWN_SEARCH_PATH,
                                                     startup_notify, icon.get(), error);
  // The vector is freed whether or not the spawn succeeded.
  g_strfreev(argv);
  return result;
}

gboolean morvek_vfs_info_rename(MorvekVfsInfo *info, const gchar *name, GError **error) {
  MK_RETURN_VAL_IF_FAIL(info != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(name != nullptr && g_utf8_validate(name, -1, nullptr), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  // An empty name or one with a slash is ordinary bad input and is reported through error, whereas
  // invalid UTF-8 breaks the precondition above. The name is checked before the scheme, so a bad
  // name on a trash entry is reported as a bad name.
  if (*name == '\0' || strchr(name, '/') != nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Invalid file name"));
    return FALSE;
  }
  if (morvek_vfs_path_get_scheme(info->path) == MORVEK_VFS_PATH_SCHEME_TRASH) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Only local files may be renamed"));
    return FALSE;
  }
  return _morvek_vfs_io_local_rename(info, name, error);
}

gboolean morvek_vfs_info_matches(const MorvekVfsInfo *a, const MorvekVfsInfo *b) {
  MK_RETURN_VAL_IF_FAIL(a != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(b != nullptr, FALSE);
  // One fast record on either side is enough to reduce the comparison to the paths. Two full
  // records must agree on every field listed below, with MIME info compared by pointer; the custom
  // icon is not compared, so a changed icon alone still counts as a match.
  if (((a->flags | b->flags) & MORVEK_VFS_FILE_FLAGS_FAST) != 0) return morvek_vfs_path_equal(a->path, b->path);
  return a->type == b->type && a->mode == b->mode && a->flags == b->flags && a->uid == b->uid && a->gid == b->gid &&
         a->size == b->size && a->atime == b->atime && a->mtime == b->mtime && a->ctime == b->ctime &&
         a->device == b->device && a->mime_info == b->mime_info && morvek_vfs_path_equal(a->path, b->path) &&
         g_strcmp0(a->display_name, b->display_name) == 0;
}

gint _morvek_vfs_info_default_exec(MorvekVfsPath *path, MorvekVfsInfo *info, GdkScreen *screen, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED);
  MorvekVfsInfo *own = nullptr;
  // A record passed in stays the caller's; only one loaded here is remembered in own and released
  // at the end.
  if (info == nullptr && (info = own = morvek_vfs_info_new_for_path(path, error)) == nullptr)
    return MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED;

  gint result;
  // The executable flag takes precedence over a handler for the MIME type. No files are passed on,
  // so the program or launcher starts in the folder that contains it.
  if ((info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE) != 0) {
    result = morvek_vfs_info_execute(info, screen, nullptr, nullptr, error)
                 ? MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_LAUNCHED
                 : MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED;
  } else if (auto *handler =
                 static_cast<MorvekVfsMimeHandler *>(_morvek_vfs_io_mime_get_default_application(info->mime_info))) {
    // A one-element list on the stack: it needs no freeing, but is valid only until the handler
    // call returns.
    GList single = {path, nullptr, nullptr};
    result = morvek_vfs_mime_handler_exec(handler, screen, &single, error)
                 ? MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_LAUNCHED
                 : MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED;
    g_object_unref(handler);
  } else {
    // This outcome leaves error untouched, so callers must look at the returned code to tell it
    // from a failure.
    result = MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_NO_APPLICATION;
  }
  if (own != nullptr) morvek_vfs_info_unref(own);
  return result;
}

// Drops one reference for each element and frees the list nodes; records referenced elsewhere
// survive, and an empty list is fine.
void morvek_vfs_info_list_free(GList *info_list) {
  g_list_free_full(info_list, reinterpret_cast<GDestroyNotify>(morvek_vfs_info_unref));
}
