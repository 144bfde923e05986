// The utility library ("libyorb4util"): folders and the home folder, the text domain, locale
// matching and localised files, licence texts, the library version, environment and string helpers.
// Rc files and resource lookup have headers of their own (support/rc.h, support/resource.h).
#pragma once

#include <glib.h>

#include <cstdarg>

G_BEGIN_DECLS

// Creates the folder and every missing parent; parents always get owner write and search. The
// process umask is left alone. FALSE with errno and, when asked, a G_FILE_ERROR on failure.
gboolean yorb_mkdirhier(const gchar *whole_path, gulong mode, GError **error);

const gchar *yorb_get_homedir(void);
const gchar *yorb_get_userdir(void);

// The _r forms fill the caller's buffer and return it, or NULL when the result does not fit.
gchar *internal_get_file_r(const gchar *dir, gchar *buffer, size_t len, const gchar *format, va_list ap);
gchar *yorb_get_homefile_r(gchar *buffer, size_t len, const gchar *format, ...) G_GNUC_PRINTF(3, 4);
gchar *yorb_get_userfile_r(gchar *buffer, size_t len, const gchar *format, ...) G_GNUC_PRINTF(3, 4);

// Binds and selects the program's text domain; the library's own initialisation keeps that binding.
void yorb_textdomain(const gchar *package, const gchar *localedir, const gchar *codeset);
void _yorb_i18n_init(void);
const gchar *yorb_strip_context(const gchar *msgid, const gchar *msgval);

// 50 for equal locales; 3, 2 or 1 when locale2 is locale1 cut before its '@', '.' or '_'; else 0.
guint yorb_locale_match(const gchar *locale1, const gchar *locale2);

gchar *yorb_get_file_localized(const gchar *filename);
gchar *yorb_get_file_localized_r(gchar *buffer, size_t len, const gchar *filename);
gchar *yorb_get_dir_localized(const gchar *dirname);
gchar *yorb_get_dir_localized_r(gchar *buffer, size_t len, const gchar *dirname);
gchar *yorb_get_path_localized(gchar *dst, size_t size, const gchar *paths, const gchar *filename, GFileTest test);

const gchar *yorb_get_license_text(guint license);
const gchar *yorb_version_string(void);

gchar *yorb_strjoin(const gchar *separator, gchar **strings, gint count);
gchar *yorb_gethostname(void);
int yorb_putenv(const gchar *string);
int yorb_setenv(const gchar *name, const gchar *value, gboolean overwrite);
void yorb_unsetenv(const gchar *name);
gchar *yorb_expand_variables(const gchar *command, gchar **envp);

G_END_DECLS
