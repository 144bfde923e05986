/*
 * Turns a desktop entry, or an in-memory description of one, into a handler object that carries
 * its desktop id, MIME types and actions. Lookup by id finds a file and passes it on to the file
 * constructor, which shares one path with the in-memory variant. That path first collects plain
 * values in a temporary entry and creates the object only once nothing can reject them any more.
 * The id is then stored on the object, where hashing and comparison depend on it.
 */
#include "vfs/mime-application.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"
#include "util/rc.h"
#include "util/ref-ptr.h"
#include "vfs/exec.h"
#include "vfs/extra-resource.h"
#include "vfs/internal-command.h"
#include "vfs/mime-action.h"

using morvek::GCharPtr;
using morvek::GStrvPtr;

struct _MorvekVfsMimeApplication {
  MorvekVfsMimeHandler parent_instance;
};

// Filled in by the constructor right after g_object_new, since these values are not properties.
// The list holds one reference to each action, in file order; mime_types stays NULL when no usable
// type was listed.
struct MorvekVfsMimeApplicationPrivate {
  GCharPtr desktop_id;
  GList *actions = nullptr;
  GStrvPtr mime_types;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekVfsMimeApplication, morvek_vfs_mime_application, MORVEK_VFS_TYPE_MIME_HANDLER, MorvekVfsMimeApplicationPrivate)

namespace {

MorvekVfsMimeApplicationPrivate *priv_of(MorvekVfsMimeApplication *application) {
  return static_cast<MorvekVfsMimeApplicationPrivate *>(morvek_vfs_mime_application_get_instance_private(application));
}

bool contains(const gchar *text, const char *what) { return text && strstr(text, what) != nullptr; }

// The file-taking flags follow from the field codes that the command uses.
guint flags_from_command(const gchar *command) {
  guint flags = 0;
  if (contains(command, "%F") || contains(command, "%U")) flags |= MORVEK_VFS_MIME_HANDLER_SUPPORTS_MULTI;
  if (contains(command, "%u") || contains(command, "%U")) flags |= MORVEK_VFS_MIME_HANDLER_SUPPORTS_URIS;
  return flags;
}

constexpr guint kFileFlags = MORVEK_VFS_MIME_HANDLER_SUPPORTS_MULTI | MORVEK_VFS_MIME_HANDLER_SUPPORTS_URIS;

// Types that no application should be offered for; an empty list is no list.
gchar **clean_mime_types(const gchar *list) {
  if (!list) return nullptr;
  GStrvPtr items(g_strsplit(list, ";", -1));
  std::vector<gchar *> kept;
  for (gchar **item = items.get(); *item; ++item) {
    if (**item == '\0' || strcmp(*item, "x-directory/gnome-default-handler") == 0 ||
        g_str_has_prefix(*item, "print/"))
      continue;
    kept.push_back(g_strdup(*item));
  }
  if (kept.empty()) return nullptr;
  // The terminator is counted in kept.size(), so the array below has room for it. The vector holds
  // bare pointers, so its end frees no strings and the copied array becomes their owner.
  kept.push_back(nullptr);
  gchar **result = g_new(gchar *, kept.size());
  std::copy(kept.begin(), kept.end(), result);
  return result;
}

// Building a std::string from NULL is undefined, hence the detour; has_icon in the entry remembers
// the difference between no icon and an empty one.
std::string dup_or_empty(const gchar *s) { return s ? s : ""; }

}  // namespace

static void morvek_vfs_mime_application_finalize(GObject *object) {
  MorvekVfsMimeApplicationPrivate *priv = priv_of(MORVEK_VFS_MIME_APPLICATION(object));
  // The list is a bare pointer, so its cells and action references are released by hand, and
  // before chaining up, because the private data must still be there.
  g_list_free_full(priv->actions, g_object_unref);
  G_OBJECT_CLASS(morvek_vfs_mime_application_parent_class)->finalize(object);
}

static void morvek_vfs_mime_application_class_init(MorvekVfsMimeApplicationClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_mime_application_finalize;
}

static void morvek_vfs_mime_application_init(MorvekVfsMimeApplication *) {}

// Only the first word of the command is examined. A command that cannot be parsed as shell words
// yields TRUE with program_return left NULL; otherwise program_return receives the expanded
// program name, found or not, and the caller frees it.
gboolean _morvek_vfs_mime_application_check_program(const gchar *command, gchar **program_return) {
  if (program_return) *program_return = nullptr;
  MK_RETURN_VAL_IF_FAIL(command != NULL, FALSE);

  gchar **argv = nullptr;
  if (!g_shell_parse_argv(command, nullptr, &argv, nullptr)) return TRUE;
  GStrvPtr words(argv);
  GCharPtr program(_morvek_vfs_exec_expand_variables(words.get()[0]));

  // A relative name is looked for in PATH only, never in whatever folder we happen to be in.
  bool found = morvek_vfs_internal_command_is_internal(program.get()) ||
               (g_path_is_absolute(program.get()) && g_file_test(program.get(), G_FILE_TEST_EXISTS));
  if (!found) {
    GCharPtr in_path(g_find_program_in_path(program.get()));
    found = in_path != nullptr;
  }
  if (program_return) *program_return = program.release();
  return found;
}

namespace {

// The fields of one application before it becomes an object.
struct Entry {
  std::string name;
  std::string command;
  std::string icon;
  bool has_icon = false;
  guint flags = 0;
  GStrvPtr mime_types;
  std::vector<MorvekVfsMimeAction *> actions;
};

// Adds one action for each listed id that has its own group with a Name in valid UTF-8 and an
// Exec; others are skipped without failing the application. It needs the entry's icon and flags to
// be set already, because actions inherit them.
void read_actions(YorbRc *rc, Entry &entry) {
  const gchar *list = yorb_rc_read_entry_untranslated(rc, "Actions", nullptr);
  if (!list) return;
  GStrvPtr ids(g_strsplit(list, ";", -1));
  for (gchar **id = ids.get(); *id; ++id) {
    if (**id == '\0') continue;
    GCharPtr group(g_strconcat("Desktop Action ", *id, nullptr));
    if (!yorb_rc_has_group(rc, group.get())) continue;
    yorb_rc_set_group(rc, group.get());
    const gchar *name = yorb_rc_read_entry(rc, "Name", nullptr);
    const gchar *exec = yorb_rc_read_entry_untranslated(rc, "Exec", nullptr);
    const gchar *icon = yorb_rc_read_entry_untranslated(rc, "Icon", nullptr);
    if (!icon && entry.has_icon) icon = entry.icon.c_str();
    if (exec && name && g_utf8_validate(name, -1, nullptr)) {
      // Terminal and hidden carry over from the application, while the file flags come from the
      // action's own Exec. An action "edit %U" of a terminal application thus gets terminal, MULTI
      // and URIS, but no startup notification.
      guint flags = (entry.flags & ~(kFileFlags | MORVEK_VFS_MIME_HANDLER_SUPPORTS_STARTUP_NOTIFY)) |
                    flags_from_command(exec);
      entry.actions.push_back(_morvek_vfs_mime_action_new(exec, name, icon, MorvekVfsMimeHandlerFlags(flags)));
    }
  }
}

// Reads the desktop entry at path; false when it describes no usable application.
bool read_desktop_file(const gchar *path, Entry &entry) {
  YorbRc *rc = yorb_rc_simple_open(path, TRUE);
  if (!rc) return false;
  std::unique_ptr<YorbRc, void (*)(YorbRc *)> closer(rc, yorb_rc_close);
  yorb_rc_set_group(rc, "Desktop Entry");

  // A hidden entry counts as deleted, so that a user's copy can take a system entry away.
  if (yorb_rc_read_bool_entry(rc, "Hidden", FALSE)) return false;

  const gchar *name = yorb_rc_read_entry(rc, "Name", nullptr);
  const gchar *command = yorb_rc_read_entry_untranslated(rc, "X-Quembrit-Command-Exec", nullptr);
  if (!command) command = yorb_rc_read_entry_untranslated(rc, "X-Quembrit-Env-Exec", nullptr);
  // The first key present wins, and its value is both the command checked below and the one
  // launched later.
  if (!command) command = yorb_rc_read_entry_untranslated(rc, "Exec", nullptr);
  const gchar *icon = yorb_rc_read_entry_untranslated(rc, "Icon", nullptr);
  const gchar *try_exec = yorb_rc_read_entry_untranslated(rc, "TryExec", nullptr);

  // TryExec, when present, is checked instead of the command, so a missing command program then
  // goes unnoticed here. With neither key the check is skipped and the test for a command below
  // rejects the entry.
  if (const gchar *check = try_exec ? try_exec : command) {
    gchar *program_raw = nullptr;
    bool ok = _morvek_vfs_mime_application_check_program(check, &program_raw);
    GCharPtr program(program_raw);
    if (!ok) {
      g_warning("Desktop file \"%s\" points to inexistent executable name \"%s\". Desktop file ignored.", path,
                program.get());
      return false;
    }
  }

  if (!command || !name || !g_utf8_validate(name, -1, nullptr)) return false;

  // The entry keeps its own copies, since it outlives the rc handle that closes on return.
  entry.name = name;
  entry.command = command;
  entry.has_icon = icon != nullptr;
  entry.icon = dup_or_empty(icon);

  if (yorb_rc_read_bool_entry(rc, "Terminal", FALSE)) entry.flags |= MORVEK_VFS_MIME_HANDLER_REQUIRES_TERMINAL;
  if (yorb_rc_read_bool_entry(rc, "NoDisplay", FALSE)) entry.flags |= MORVEK_VFS_MIME_HANDLER_HIDDEN;
  if (yorb_rc_read_bool_entry(rc, "StartupNotify", FALSE) || yorb_rc_read_bool_entry(rc, "X-KDE-StartupNotify", FALSE))
    entry.flags |= MORVEK_VFS_MIME_HANDLER_SUPPORTS_STARTUP_NOTIFY;

  entry.mime_types.reset(clean_mime_types(yorb_rc_read_entry_untranslated(rc, "MimeType", nullptr)));
  // Must stay the last read: it leaves the rc on an action's group, so later keys would come from
  // there. No failure may follow it either, as the action references would be lost.
  read_actions(rc, entry);
  return true;
}

}  // namespace

// When both sources are given, path wins and mdf is ignored. The in-memory variant gets no program
// check, no actions and no flags beyond those for files. Returns NULL when the source is rejected.
MorvekVfsMimeApplication *morvek_vfs_mime_application_new_from_file_virtual(const gchar *path,
                                                                          const gchar *desktop_id,
                                                                          const MorvekVfsMimeDesktopFile *mdf) {
  MK_RETURN_VAL_IF_FAIL((!path) || g_path_is_absolute (path), NULL);
  MK_RETURN_VAL_IF_FAIL(desktop_id != NULL && *desktop_id != '\0', NULL);
  MK_RETURN_VAL_IF_FAIL(path || mdf, NULL);

  Entry entry;
  if (path) {
    if (!read_desktop_file(path, entry)) return nullptr;
  } else {
    if (!mdf->command || !mdf->name || !g_utf8_validate(mdf->name, -1, nullptr)) return nullptr;
    entry.name = mdf->name;
    entry.command = mdf->command;
    entry.has_icon = mdf->icon != nullptr;
    entry.icon = dup_or_empty(mdf->icon);
    entry.mime_types.reset(clean_mime_types(mdf->mime_types));
  }

  // A command without a file code still gets the file it is launched with.
  const gchar *c = entry.command.c_str();
  // For example, "view" becomes "view %f". Appending may move the string's storage and leave c
  // dangling, so the next line fetches the pointer again.
  if (!contains(c, "%f") && !contains(c, "%F") && !contains(c, "%u") && !contains(c, "%U")) entry.command += " %f";
  entry.flags |= flags_from_command(entry.command.c_str());

  auto *application = MORVEK_VFS_MIME_APPLICATION(
      g_object_new(MORVEK_VFS_TYPE_MIME_APPLICATION, "command", entry.command.c_str(), "flags", entry.flags, "icon",
                   entry.has_icon ? entry.icon.c_str() : nullptr, "name", entry.name.c_str(), nullptr));
  MorvekVfsMimeApplicationPrivate *priv = priv_of(application);
  priv->desktop_id.reset(g_strdup(desktop_id));
  priv->mime_types = std::move(entry.mime_types);
  // Prepending in reverse keeps file order without walking the list: for A and B, B goes in first
  // and A lands before it. The references move from the entry to the application.
  for (auto it = entry.actions.rbegin(); it != entry.actions.rend(); ++it)
    priv->actions = g_list_prepend(priv->actions, *it);
  return application;
}

MorvekVfsMimeApplication *morvek_vfs_mime_application_new_from_file(const gchar *path, const gchar *desktop_id) {
  return morvek_vfs_mime_application_new_from_file_virtual(path, desktop_id, nullptr);
}

MorvekVfsMimeApplication *morvek_vfs_mime_application_new_from_desktop_id(const gchar *desktop_id) {
  MK_RETURN_VAL_IF_FAIL(desktop_id != NULL, NULL);
  // Ids name files directly inside the applications folders; one that climbs out is no id.
  if (*desktop_id == '\0' || strchr(desktop_id, '/')) return nullptr;

  std::string name = desktop_id;
  // Each round turns the leftmost dash into a folder separator, so the loop ends when the dashes
  // run out. "acme-tools-edit.desktop" is tried as such, then as "acme/tools-edit.desktop", then
  // as "acme/tools/edit.desktop". The first file found decides, even if it is then rejected, and
  // the object keeps the id as it was asked for.
  for (;;) {
    std::string relative = "applications/" + name;
    GCharPtr file(extra_resource_lookup(YORB_RESOURCE_DATA, relative.c_str()));
    if (file) return morvek_vfs_mime_application_new_from_file(file.get(), desktop_id);
    size_t dash = name.find('-');
    if (dash == std::string::npos) return nullptr;
    name[dash] = '/';
  }
}

const gchar *morvek_vfs_mime_application_get_desktop_id(MorvekVfsMimeApplication *application) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_APPLICATION (application), NULL);
  return priv_of(application)->desktop_id.get();
}

// The array stays owned by the application and must not be freed; it is NULL, not empty, when
// there are no types.
const gchar *const *morvek_vfs_mime_application_get_mime_types(MorvekVfsMimeApplication *application) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_APPLICATION (application), NULL);
  return priv_of(application)->mime_types.get();
}

// Returns a new list with a new reference to each action, so the caller releases both, for example
// with g_list_free_full and g_object_unref. NULL means no actions.
GList *morvek_vfs_mime_application_get_actions(MorvekVfsMimeApplication *application) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_APPLICATION (application), NULL);
  return g_list_copy_deep(
      priv_of(application)->actions, [](gconstpointer action, gpointer) { return g_object_ref(const_cast<gpointer>(action)); },
      nullptr);
}

gboolean morvek_vfs_mime_application_is_usercreated(MorvekVfsMimeApplication *application) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_APPLICATION (application), FALSE);
  // The marker counts anywhere in the id, not only at its end.
  return contains(priv_of(application)->desktop_id.get(), "-usercreated");
}

// Hash and equality both use the desktop id alone, so two objects loaded separately for one id are
// the same key in a hash table. Both need an id that is set, which the constructor ensures by
// refusing NULL and empty ones.
guint morvek_vfs_mime_application_hash(gconstpointer application) {
  auto *app = MORVEK_VFS_MIME_APPLICATION(const_cast<gpointer>(application));
  return g_str_hash(priv_of(app)->desktop_id.get());
}

gboolean morvek_vfs_mime_application_equal(gconstpointer a, gconstpointer b) {
  auto *app_a = MORVEK_VFS_MIME_APPLICATION(const_cast<gpointer>(a));
  auto *app_b = MORVEK_VFS_MIME_APPLICATION(const_cast<gpointer>(b));
  return strcmp(priv_of(app_a)->desktop_id.get(), priv_of(app_b)->desktop_id.get()) == 0;
}
