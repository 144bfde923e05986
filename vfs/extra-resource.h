// The relocatable install prefix: the program's own folders are found relative to the running
// executable, exported to child processes, and put in front of the XDG search lists.
#pragma once

#include <glib.h>

#include "util/resource.h"

G_BEGIN_DECLS

// The install folder kinds, in the order in which they are computed and exported.
typedef enum {
  EXTRA_RESOURCE_PREFIX_DIR = 0,   // QUEMBRIT_PREFIXDIR, configured "/usr"
  EXTRA_RESOURCE_BIN_DIR = 1,      // QUEMBRIT_BINDIR, "/usr/bin"
  EXTRA_RESOURCE_LIB_DIR = 2,      // QUEMBRIT_LIBDIR, "/usr/lib"
  EXTRA_RESOURCE_LIBEXEC_DIR = 3,  // QUEMBRIT_LIBEXECDIR, "/usr/libexec"
  EXTRA_RESOURCE_DATA_DIR = 4,     // QUEMBRIT_DATADIR, "/usr/share"
  EXTRA_RESOURCE_SYSCONF_DIR = 5,  // QUEMBRIT_SYSCONFDIR, "/etc"
  EXTRA_RESOURCE_LOCALE_DIR = 6,   // QUEMBRIT_LOCALEDIR, "/usr/share/locale"
  EXTRA_RESOURCE_MORVEKX_DIR = 7,  // QUEMBRIT_MORVEKXDIR, "/usr/lib/quembritx-1"
} ExtraResourceInstallDir;

#define EXTRA_RESOURCE_N_INSTALL_DIRS 8

// Runs once: computes and exports the eight folders, then fills the extra search lists. `kind` is
// the folder in which the executable lies (EXTRA_RESOURCE_BIN_DIR for the program itself).
void extra_resource_init(const gchar *argv0, ExtraResourceInstallDir kind);

// The computed folder of a kind, owned by the module; the first request exports it.
const gchar *extra_resource_get_install_dir(ExtraResourceInstallDir kind);

// Remembers the program's own file (once), so that it can run itself for internal commands.
void extra_resource_set_program_path(const gchar *argv0);
const gchar *extra_resource_get_program_path(void);

// The XDG lookups of support/resource.h with the program's own folders searched first. Every
// returned string and vector is new and owned by the caller.
void extra_resource_push_path(YorbResourceType type, const gchar *path);
gchar *extra_resource_lookup(YorbResourceType type, const gchar *filename);
gchar **extra_resource_lookup_all(YorbResourceType type, const gchar *filename);
gchar **extra_resource_match(YorbResourceType type, const gchar *pattern, gboolean unique);
gchar **extra_resource_dirs(YorbResourceType type);

// Internal: the pure parts of the computation, exposed so that they can be checked without
// re-running the process.

// The configured (build-time) folder of a kind.
const gchar *_extra_resource_configured_dir(ExtraResourceInstallDir kind);
// Canonical form: empty components and "." dropped, ".." removes the component before it.
gchar *_extra_resource_canonical_dir(const gchar *folder);
// The folder of kind `wanted` when the run-time folder `runtime_dir` is of kind `runtime_kind`.
gchar *_extra_resource_compute_dir(const gchar *runtime_dir, ExtraResourceInstallDir runtime_kind,
                                   ExtraResourceInstallDir wanted);
// The run-time folder (canonical, absolute) and its kind, from the value of QUEMBRIT_PREFIX, the
// program's own file, argv[0] and the shell's "_" variable (each may be NULL).
gchar *_extra_resource_choose_runtime_dir(const gchar *prefix_env, const gchar *self_exe, const gchar *argv0,
                                          const gchar *underscore, ExtraResourceInstallDir given_kind,
                                          ExtraResourceInstallDir *kind_out);

G_END_DECLS
