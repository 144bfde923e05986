/*
 * Makes one pass over the user's applications folder. The launchers matching kPattern are listed
 * and sorted, then each is kept as the first of its command, merged into that first one and
 * deleted, or noted as obsolete. The merges are remembered so that defaults.list can be rewritten
 * with the surviving ids; the obsolete files go after that, and the desktop database is rebuilt
 * last if a launcher changed. A failed merge or a failed write of defaults.list is reported and
 * the pass goes on.
 */
#include "vfs/mime-cleaner.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <errno.h>
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/rc.h"
#include "util/ref-ptr.h"
#include "util/resource.h"
#include "vfs/desktop-file.h"
#include "vfs/internal-command.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::mimedb::StoreEntry;

namespace {

constexpr const char kPrefix[] = "morvek-vfs-mime-cleaner: ";
// Anchored at the end: an editor's backup "foo-usercreated.desktop~" is no launcher.
constexpr const char kPattern[] = "^.*-usercreated(-[0-9]+)?\\.desktop$";

struct RcCloser {
  void operator()(YorbRc *rc) const { yorb_rc_close(rc); }
};
using RcPtr = std::unique_ptr<YorbRc, RcCloser>;

// Launchers are taken oldest first, so that the one a duplicate merges into is the first that was
// made: "x-usercreated.desktop" before "x-usercreated-1.desktop" before "x-usercreated-10.desktop".
bool launcher_less(const std::string &a, const std::string &b) {
  // Relies on the name having matched kPattern, since "-usercreated" must be there for the
  // positions to be valid.
  auto split = [](const std::string &name) {
    size_t at = name.rfind("-usercreated");
    std::string stem = name.substr(0, at);
    const char *rest = name.c_str() + at + std::strlen("-usercreated");
    // A name without a number gets 0 and a numbered one its number plus 1, so that even "-0" sorts
    // after the plain name. For "-10.desktop" strtoul stops at the dot and the result is 11.
    unsigned long number = *rest == '-' ? std::strtoul(rest + 1, nullptr, 10) + 1 : 0;
    return std::make_pair(stem, number);
  };
  auto ka = split(a), kb = split(b);
  // Names such as "x-usercreated-1.desktop" and "x-usercreated-01.desktop" have equal keys;
  // comparing the full names still gives them a fixed order.
  return ka != kb ? ka < kb : a < b;
}

// Adds the duplicate's types to the first launcher of its command and writes that launcher back.
// false when the first launcher cannot be read or written, which leaves both files as they were.
bool merge_into(const std::string &first, const gchar *duplicate_types, std::string &message) {
  GKeyFile *key_file = g_key_file_new();
  std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> owner(key_file, g_key_file_free);
  GError *error = nullptr;
  // The flags keep the launcher's comments and translated keys through the rewrite. A failure here
  // leaves message empty, while a failed save fills it; the caller tells the two apart by that.
  if (!_morvek_vfs_desktop_file_load(key_file, first.c_str(),
                                     GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
    g_error_free(error);
    return false;
  }
  if (duplicate_types && *duplicate_types) {
    GCharPtr own(g_key_file_get_value(key_file, "Desktop Entry", "MimeType", nullptr));
    std::string types = own ? own.get() : "";
    // Joins the lists with exactly one separator: "text/plain" and "image/png;" become
    // "text/plain;image/png;". Types that both launchers name are not weeded out.
    if (!types.empty() && types.back() != ';') types += ';';
    types += duplicate_types;
    g_key_file_set_value(key_file, "Desktop Entry", "MimeType", types.c_str());
  }
  if (!g_key_file_save_to_file(key_file, first.c_str(), &error)) {
    message = error->message;
    g_error_free(error);
    return false;
  }
  return true;
}

// The id is looked up in all the data folders, so defaults that name system-wide applications are
// tested in the same way as the user's launchers.
bool application_loads(const std::string &id) {
  MorvekVfsMimeApplication *application = morvek_vfs_mime_application_new_from_desktop_id(id.c_str());
  if (!application) return false;
  g_object_unref(application);
  return true;
}

int cleaner_main(int, char **) { return morvek_vfs_mime_cleaner_main(); }

}  // namespace

int morvek_vfs_mime_cleaner_main(void) {
  GCharPtr found(yorb_resource_save_location(YORB_RESOURCE_DATA, "applications/", TRUE));
  if (!found) {
    g_printerr("%s%s\n", kPrefix, _("Failed to determine the user's applications directory."));
    return 1;
  }
  std::string folder(found.get());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  if (g_chdir(folder.c_str()) != 0) {
    // errno is saved first because printing may change it.
    int serrno = errno;
    g_printerr("%s", kPrefix);
    g_printerr(_("Failed to enter directory %s: %s\n"), folder.c_str(), g_strerror(serrno));
    return 1;
  }

  regex_t expression;
  if (int rc = regcomp(&expression, kPattern, REG_EXTENDED | REG_NOSUB); rc != 0) {
    char text[256];
    regerror(rc, &expression, text, sizeof text);
    g_printerr("%s", kPrefix);
    g_printerr(_("Failed to compile regular expression: %s\n"), text);
    return 1;
  }
  // Takes ownership only after regcomp succeeded; a failed compilation leaves nothing to free.
  std::unique_ptr<regex_t, void (*)(regex_t *)> expression_owner(&expression, regfree);

  GError *error = nullptr;
  GDir *dir = g_dir_open(folder.c_str(), 0, &error);
  if (!dir) {
    g_printerr("%s", kPrefix);
    g_printerr(_("Failed to open directory %s: %s\n"), folder.c_str(), error->message);
    g_error_free(error);
    return 1;
  }
  // The names are collected before any file is deleted, as the folder should not change while it
  // is being read.
  std::vector<std::string> launchers;
  for (const gchar *name; (name = g_dir_read_name(dir)) != nullptr;)
    if (regexec(&expression, name, 0, nullptr, 0) == 0) launchers.emplace_back(name);
  g_dir_close(dir);
  std::sort(launchers.begin(), launchers.end(), launcher_less);

  const std::string defaults_path = folder + "/defaults.list";
  std::vector<StoreEntry> defaults;
  // Tells a missing defaults.list from an empty one: a missing list is not created.
  bool have_defaults = false;
  {
    gchar *text = nullptr;
    gsize length = 0;
    if (g_file_get_contents(defaults_path.c_str(), &text, &length, nullptr)) {
      have_defaults = true;
      defaults = morvek::mimedb::parse_store(std::string_view(text, length));
      g_free(text);
    }
  }

  // Commands are compared as written, so "tool" and "tool %f" count as different and are not
  // merged.
  std::map<std::string, std::string> first_for_exec;  // Exec text -> launcher
  std::map<std::string, std::string> merged;          // removed duplicate -> launcher it went into
  std::vector<std::string> obsolete;
  bool launchers_changed = false;

  for (const std::string &name : launchers) {
    const std::string path = folder + "/" + name;
    RcPtr rc(yorb_rc_simple_open(path.c_str(), TRUE));
    // A launcher that cannot be opened is left alone, neither merged nor deleted.
    if (!rc) continue;
    yorb_rc_set_group(rc.get(), "Desktop Entry");
    const gchar *exec = yorb_rc_read_entry_untranslated(rc.get(), "Exec", nullptr);
    // The same program check as loading the launcher: "$HOME/bin/tool" and internal commands pass.
    if (!exec || !_morvek_vfs_mime_application_check_program(exec, nullptr)) {
      // Only noted for now; the file is deleted after defaults.list has been dealt with.
      obsolete.push_back(name);
      continue;
    }
    auto earlier = first_for_exec.find(exec);
    if (earlier == first_for_exec.end()) {
      first_for_exec.emplace(exec, name);
      continue;
    }
    std::string message;
    const gchar *types = yorb_rc_read_entry_untranslated(rc.get(), "MimeType", nullptr);
    // The first launcher is written before the duplicate goes, so its types are never lost.
    if (!merge_into(folder + "/" + earlier->second, types, message)) {
      if (!message.empty()) {
        g_printerr("%s", kPrefix);
        g_printerr(_("Failed to write %s: %s\n"), earlier->second.c_str(), message.c_str());
      } else {
        // The first launcher could not be read, so this one takes its place and later duplicates
        // of the command merge into it.
        earlier->second = name;
      }
      continue;
    }
    launchers_changed = true;
    // Recorded before the deletion and whatever its outcome, since the first launcher already
    // holds the types.
    merged.emplace(name, earlier->second);
    rc.reset();
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT) {
      int serrno = errno;
      g_printerr("%s", kPrefix);
      g_printerr(_("Failed to unlink %s: %s\n"), path.c_str(), g_strerror(serrno));
    }
  }

  std::vector<StoreEntry> cleaned;
  for (const auto &[type, ids] : defaults) {
    std::vector<std::string> kept;
    for (const std::string &id : ids) {
      auto it = merged.find(id);
      // If "x-usercreated-1.desktop" was merged into "x-usercreated.desktop", a type listing both
      // ends up with the latter once, at the position of whichever came first.
      const std::string &target = it == merged.end() ? id : it->second;
      if (std::find(kept.begin(), kept.end(), target) != kept.end()) continue;
      // Loading fails for a launcher whose program is gone even while its file still exists, so
      // obsolete ids drop out here before their files do.
      if (application_loads(target)) kept.push_back(target);
    }
    if (!kept.empty()) cleaned.emplace_back(type, std::move(kept));
  }
  // A file that already says the same is left alone, so that the watchers of defaults.list are not
  // woken every five minutes for nothing.
  if (have_defaults && cleaned != defaults) {
    GError *write_error = nullptr;
    // The new list is written beside the old one and renamed over it, so a reader sees either list
    // whole.
    if (!morvek::mimedb::replace_file(defaults_path, morvek::mimedb::format_defaults(cleaned), &write_error)) {
      g_printerr("%s", kPrefix);
      g_printerr(_("Failed to write defaults.list: %s\n"), write_error->message);
      g_error_free(write_error);
    }
  }

  for (const std::string &name : obsolete) {
    const std::string path = folder + "/" + name;
    // A file that has already vanished counts as deleted.
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT) {
      int serrno = errno;
      g_printerr("%s", kPrefix);
      g_printerr(_("Failed to unlink %s: %s\n"), path.c_str(), g_strerror(serrno));
      return 1;
    }
    launchers_changed = true;
  }

  // Merged types and deleted launchers both change what mimeinfo.cache must say.
  if (launchers_changed) {
    GError *run_error = nullptr;
    // This reports only a failure to run the program; its exit status is not looked at.
    if (!morvek::mimedb::run_update_desktop_database(folder, &run_error)) {
      g_printerr("%s", kPrefix);
      g_printerr(_("Failed to execute %s: %s\n"), "update-desktop-database", run_error->message);
      g_error_free(run_error);
      return 1;
    }
  }
  return 0;
}

void morvek_vfs_mime_cleaner_register(void) {
  // The cleaner timer in vfs/mime-database.cpp spawns the command by this same name, so the two
  // strings must change together.
  morvek_vfs_internal_command_register("quembrit-vfs-mime-cleaner-1", cleaner_main);
}
