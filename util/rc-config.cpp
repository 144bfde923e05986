/*
 * Presents a user's settings file and the system files of the same resource as one handle. The
 * constructor makes a simple handle per file and fills the slot record with the functions here,
 * which the public calls reach through those slots. Lookups walk the files from the user's
 * onwards, while writes, deletions and saving go to the user's handle alone. The current group is
 * state that each file keeps for itself, so a group change has to reach all of them or later
 * lookups would mix groups.
 */
#include <cstring>
#include <string>
#include <vector>

#include "util/check.h"
#include "util/rc-private.h"
#include "util/resource.h"
#include "util/util.h"

// The user's file on top of the system files of one resource. Reads take the first file that has
// the key; writes and deletions reach the user's file only.
struct _YorbRcConfig : _YorbRc {
  // Also the first element of files and closed through that list, so it must not be closed
  // separately.
  YorbRc *user = nullptr;
  std::vector<YorbRc *> files;  // user first, then system files in search order
};

namespace {

YorbRcConfig *config_of(YorbRc *rc) { return static_cast<YorbRcConfig *>(rc); }
const YorbRcConfig *config_of(const YorbRc *rc) { return static_cast<const YorbRcConfig *>(rc); }

// Appends to names every name of more not yet in it, keeping first appearances in place.
void merge_names(std::vector<std::string> &names, gchar **more) {
  if (more == nullptr) return;
  for (gchar **name = more; *name != nullptr; ++name) {
    bool seen = false;
    for (const std::string &known : names) seen = seen || known == *name;
    if (!seen) names.emplace_back(*name);
  }
  // The array is consumed here; callers must not touch it afterwards.
  g_strfreev(more);
}

// Copies the names into a NULL-terminated array that the caller frees with g_strfreev; three names
// take four slots.
gchar **to_strv(const std::vector<std::string> &names) {
  gchar **v = g_new(gchar *, names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) v[i] = g_strdup(names[i].c_str());
  v[names.size()] = nullptr;
  return v;
}

// Closing the user's file runs its flush once more, which writes nothing unless an earlier save
// failed. Each close drops one hold on the shared store, and the last one frees it.
void config_close(YorbRc *rc) {
  YorbRcConfig *config = config_of(rc);
  for (YorbRc *file : config->files) yorb_rc_close(file);
  delete config;
}

void config_flush(YorbRc *rc) {
  YorbRc *user = config_of(rc)->user;
  if (yorb_rc_is_readonly(user)) return;
  const gchar *filename = _yorb_rc_simple_get_filename(user);
  gchar *folder = g_path_get_dirname(filename);
  // Saving creates a temporary file beside the target, so the folder has to exist first. A failure
  // here is only reported; the save is still tried.
  if (!yorb_mkdirhier(folder, 0700, NULL))
    g_critical("Unable to create base directory %s. Saving to file %s is likely to fail.", folder, filename);
  g_free(folder);
  yorb_rc_flush(user);
}

// Only clears the user's dirty mark, so a following flush or close saves nothing; edited values
// stay readable in memory.
void config_rollback(YorbRc *rc) { yorb_rc_rollback(config_of(rc)->user); }

gboolean config_is_dirty(const YorbRc *rc) { return yorb_rc_is_dirty(config_of(rc)->user); }

gboolean config_is_readonly(const YorbRc *rc) { return yorb_rc_is_readonly(config_of(rc)->user); }

gchar **config_get_groups(const YorbRc *rc) {
  std::vector<std::string> names;
  for (YorbRc *file : config_of(rc)->files) merge_names(names, yorb_rc_get_groups(file));
  return to_strv(names);
}

gchar **config_get_entries(const YorbRc *rc, const gchar *group) {
  std::vector<std::string> keys;
  bool any = false;
  for (YorbRc *file : config_of(rc)->files) {
    gchar **entries = yorb_rc_get_entries(file, group);
    if (entries == nullptr) continue;
    any = true;
    merge_names(keys, entries);
  }
  // NULL means that no file has the group, an empty array that the group exists without readable
  // keys.
  return any ? to_strv(keys) : nullptr;
}

// System files keep their copy of the group, so its keys there show through again afterwards.
void config_delete_group(YorbRc *rc, const gchar *group, gboolean global) {
  yorb_rc_delete_group(config_of(rc)->user, group, global);
}

// The user's file can answer for all, since they start in the default group and config_set_group
// moves them together.
const gchar *config_get_group(const YorbRc *rc) { return yorb_rc_get_group(config_of(rc)->user); }

gboolean config_has_group(const YorbRc *rc, const gchar *group) {
  for (YorbRc *file : config_of(rc)->files)
    if (yorb_rc_has_group(file, group)) return TRUE;
  return FALSE;
}

// A simple handle adds a group it lacks, so config_has_group answers TRUE for this name from here
// on.
void config_set_group(YorbRc *rc, const gchar *group) {
  for (YorbRc *file : config_of(rc)->files) yorb_rc_set_group(file, group);
}

void config_delete_entry(YorbRc *rc, const gchar *key, gboolean global) {
  yorb_rc_delete_entry(config_of(rc)->user, key, global);
}

gboolean config_has_entry(const YorbRc *rc, const gchar *key) {
  for (YorbRc *file : config_of(rc)->files)
    if (yorb_rc_has_entry(file, key)) return TRUE;
  return FALSE;
}

// File order outranks translation: with a German locale, Name=Foo in the user's file wins over
// Name[de]=Bar in a system file. The text lies in the shared store and stays valid until the
// handle is closed, even if the key is rewritten.
const gchar *config_read_entry(const YorbRc *rc, const gchar *key, gboolean translated) {
  for (YorbRc *file : config_of(rc)->files) {
    const gchar *value =
        translated ? yorb_rc_read_entry(file, key, NULL) : yorb_rc_read_entry_untranslated(file, key, NULL);
    if (value != nullptr) return value;
  }
  return nullptr;
}

void config_write_entry(YorbRc *rc, const gchar *key, const gchar *value) {
  yorb_rc_write_entry(config_of(rc)->user, key, value);
}

}  // namespace

// clang-format off
YorbRc *_yorb_rc_config_new(YorbResourceType type, const gchar *resource, gboolean readonly) {
  MK_RETURN_VAL_IF_FAIL(resource != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(strlen (resource) > 0, NULL);
  MK_RETURN_VAL_IF_FAIL(resource[strlen (resource) - 1] != '/', NULL);
  // clang-format on

  gchar *user_path = yorb_resource_save_location(type, resource, FALSE);
  if (user_path == nullptr) return nullptr;
  gchar **paths = yorb_resource_lookup_all(type, resource);

  // The user's handle is made first only so that it owns the shared store's first reference; its
  // place at the head of the list is what gives it priority.
  YorbRc *user = _yorb_rc_simple_new(nullptr, user_path, readonly);
  // The parentheses zero the inherited slots, so those not filled below read as empty to the
  // public calls.
  YorbRcConfig *config = new YorbRcConfig();
  config->user = user;
  config->files.push_back(user);

  bool user_exists = false;
  for (gchar **path = paths; path != nullptr && *path != nullptr; ++path) {
    // The user's handle already stands for this path. A second, read-only copy would bring back
    // keys the user deletes.
    if (strcmp(*path, user_path) == 0) {
      user_exists = true;
      continue;
    }
    YorbRc *system = _yorb_rc_simple_new(user, *path, TRUE);
    if (_yorb_rc_simple_parse(system)) {
      config->files.push_back(system);
    } else {
      g_critical("Failed to parse file %s, ignoring.", *path);
      yorb_rc_close(system);
    }
  }
  // A user's file that the lookup did not list is no error: its handle stays empty, ready for the
  // first write.
  if (user_exists && !_yorb_rc_simple_parse(user)) g_critical("Failed to parse file %s, ignoring.", user_path);
  // The handles hold their own copies of the file names, so both results can go.
  g_strfreev(paths);
  g_free(user_path);

  config->close = config_close;
  config->get_groups = config_get_groups;
  config->get_entries = config_get_entries;
  config->delete_group = config_delete_group;
  config->get_group = config_get_group;
  config->has_group = config_has_group;
  config->set_group = config_set_group;
  config->delete_entry = config_delete_entry;
  config->has_entry = config_has_entry;
  config->read_entry = config_read_entry;
  if (!readonly) {
    config->flush = config_flush;
    config->rollback = config_rollback;
    config->is_dirty = config_is_dirty;
    config->is_readonly = config_is_readonly;
    config->write_entry = config_write_entry;
  }
  // The configuration's own locale stays unset: each file answers with its own.
  return config;
}

YorbRc *yorb_rc_config_open(YorbResourceType type, const gchar *resource, gboolean readonly) {
  return _yorb_rc_config_new(type, resource, readonly);
}
