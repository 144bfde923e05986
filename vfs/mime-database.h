// The process-wide MIME database: interns one MorvekVfsMimeInfo per type name, types files by name,
// extended attribute and content over the providers of every data folder, gives a type's parent
// chain, and answers which applications handle a type and which one is the default, from the
// "defaults.list" and "mimeinfo.cache" stores of every data folder. It also records the user's
// default choices and makes and removes the launchers of commands the user typed.
//
// Threads: every operation may be called from any thread. Typing takes a lock of its own that
// application loading never holds, so a folder listing never waits for desktop entries to be read.
#pragma once

#include <glib-object.h>

#include "vfs/mime-application.h"
#include "vfs/mime-info.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_MIME_DATABASE (morvek_vfs_mime_database_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsMimeDatabase, morvek_vfs_mime_database, MORVEK_VFS, MIME_DATABASE, GObject)

// A new reference to the shared database, made on first use.
MorvekVfsMimeDatabase *morvek_vfs_mime_database_get_default(void);

// The interned record of a type name (aliases resolved), with a new reference. A name that is not
// of the form media/subtype gives "application/octet-stream".
MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info(MorvekVfsMimeDatabase *database, const gchar *mime_type);
// The type of data by the magic rules, else "text/plain" for text, else "application/octet-stream".
// New reference.
MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_data(MorvekVfsMimeDatabase *database, gconstpointer data,
                                                              gsize length);
// The type of a UTF-8 file name (no "/") by its literal, suffix and glob rules (the heaviest when
// several types share the name), else "application/octet-stream". New reference.
MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_name(MorvekVfsMimeDatabase *database, const gchar *name);
// The type of the file at path, named name (NULL: the display form of the path's last component).
// With fast, only the name is looked at and a suffix seen before costs one hash lookup; otherwise
// the content chooses among the types of a name that several types share, and the
// "user.mime_type" attribute and the content decide when the name says nothing. New reference.
MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_file_po(MorvekVfsMimeDatabase *database, const gchar *path,
                                                                 const gchar *name, gboolean fast);
MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_file(MorvekVfsMimeDatabase *database, const gchar *path,
                                                              const gchar *name);
// The record, its direct parents, "text/plain" for text types and "application/octet-stream", each
// once. A new GList of referenced records (morvek_vfs_mime_info_list_free).
GList *morvek_vfs_mime_database_get_infos_for_info(MorvekVfsMimeDatabase *database, MorvekVfsMimeInfo *info);

// The applications for the type and its chain, defaults first, without two of the same command.
// A new GList holding a reference to each MorvekVfsMimeApplication.
GList *morvek_vfs_mime_database_get_applications(MorvekVfsMimeDatabase *database, MorvekVfsMimeInfo *info);
// The user's or the system's default for the type, else its first application; a new reference
// or NULL.
MorvekVfsMimeApplication *morvek_vfs_mime_database_get_default_application(MorvekVfsMimeDatabase *database,
                                                                           MorvekVfsMimeInfo *info);
// Makes application the user's default for the type, keeping the earlier choices behind it.
gboolean morvek_vfs_mime_database_set_default_application(MorvekVfsMimeDatabase *database, MorvekVfsMimeInfo *info,
                                                          MorvekVfsMimeApplication *application, GError **error);
// Writes a launcher for a typed command into the user's applications folder and returns it as a
// new application, or NULL with error.
MorvekVfsMimeApplication *morvek_vfs_mime_database_add_application(MorvekVfsMimeDatabase *database,
                                                                   MorvekVfsMimeInfo *info, const gchar *name,
                                                                   const gchar *exec, GError **error);
// Deletes a launcher that add_application made.
gboolean morvek_vfs_mime_database_remove_application(MorvekVfsMimeDatabase *database,
                                                     MorvekVfsMimeApplication *application, GError **error);

G_END_DECLS

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvek::mimedb {

// One line of a defaults.list or mimeinfo.cache: the key as written and its non-empty ids.
using StoreEntry = std::pair<std::string, std::vector<std::string>>;

// Reads the text of a store file: lines whose first non-blank character is a lowercase ASCII
// letter, "key=id;id;...", the ids being the printable run right after "=". Entries come in file
// order; a later line for a key replaces the earlier one in place.
std::vector<StoreEntry> parse_store(std::string_view text);

// The text of a defaults.list holding the entries (those without ids are left out).
std::string format_defaults(const std::vector<StoreEntry> &entries);

// Replaces path by text through a temporary file beside it; every write, the flush and the close
// are checked before the rename, so that a failure leaves the old file as it was.
bool replace_file(const std::string &path, std::string_view text, GError **error);

// Runs "update-desktop-database" on folder and waits; FALSE with error when it cannot be run.
bool run_update_desktop_database(const std::string &folder, GError **error);

}  // namespace morvek::mimedb
#endif
