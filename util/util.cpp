/*
 * Makes folder hierarchies, finds the home and user folders, picks localised files, sets up
 * gettext, and edits or expands environment variables. The localised lookups try the full locale
 * name and then shorter forms of it. Functions that fill a caller's buffer end in one shared copy
 * step and return NULL when the text does not fit. The home and user folder names are worked out
 * once, under a lock, and kept for the life of the process. Error and licence texts set up the
 * library's text domain before they are translated.
 */
#include "util/util.h"

#include <err.h>
#include <libintl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gi18n-lib.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"

namespace {

// Set once start-up has bound the program's text domain, so that the library's own late
// initialisation does not rebind it to the fixed system folder.
std::atomic<bool> textdomain_bound{false};

bool is_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that accepts an existing directory. Sets errno on failure.
bool make_one(const std::string &path, mode_t mode, bool *created) {
  *created = false;
  // Trying mkdir first and looking afterwards means that a folder made by another process in
  // between still counts as success. The errno of mkdir is kept because stat overwrites it: a
  // dangling link reports EEXIST, not the ENOENT of stat.
  if (mkdir(path.c_str(), mode) == 0) {
    *created = true;
    return true;
  }
  int saved = errno;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    errno = saved;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// Makes every missing parent and then the folder itself. For "/a/b/c" the loop makes /a and /a/b
// with 0777 less the umask, and only the last step uses mode. Starting at index 1 skips the root
// slash, and a doubled slash does not count as a new component. Folders that already exist keep
// their mode.
bool make_hierarchy(const char *whole_path, mode_t mode) {
  std::string path(whole_path);
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Trailing slashes do not make another component.
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' || path[i - 1] == '/') continue;
    std::string parent = path.substr(0, i);
    bool created;
    if (!make_one(parent, 0777, &created)) return false;
    // Parents must let their owner go on creating inside them, whatever the umask says. Fixing the
    // mode afterwards keeps the process umask untouched for the other threads.
    struct stat st;
    // With a umask of 0300 a new parent starts as 0477 and is raised to 0777. Parents that were
    // already there are left alone.
    if (created && stat(parent.c_str(), &st) == 0 && (st.st_mode & 0300) != 0300 &&
        chmod(parent.c_str(), (st.st_mode & 07777) | 0300) != 0)
      return false;
  }
  bool created;
  return make_one(path, mode, &created);
}

// Guards the three variables below. The two strings are set once and not freed, so callers may go
// on using the pointers after the lock is released.
GMutex home_lock;
const char *home_dir = nullptr;
const char *user_dir = nullptr;
bool user_dir_made = false;

void compute_dirs_locked() {
  if (home_dir != nullptr) return;
  const char *home = g_get_home_dir();
  if (home == nullptr || *home == '\0') errx(EXIT_FAILURE, "Unable to determine users home directory");
  home_dir = g_strdup(home);
  const char *custom = g_getenv("YORB4HOME");
  user_dir = custom != nullptr ? g_strdup(custom) : g_build_filename(home_dir, ".yorb4", NULL);
}

const char *current_messages_locale() {
  const char *locale = setlocale(LC_MESSAGES, NULL);
  if (locale == nullptr) locale = g_getenv("LANG");
  return locale;
}

// Name, then name.<locale> and the locale cut at '.', '@' and '_', first one that passes the test.
std::string localized_variant(const char *name, GFileTest test) {
  const char *locale = current_messages_locale();
  // A name without a slash is returned as it is, with no search.
  if (locale == nullptr || strchr(name, '/') == nullptr) return name;
  std::string base = std::string(name) + ".";
  std::string candidate = base + locale;
  if (g_file_test(candidate.c_str(), test)) return candidate;
  // For "/d/help" and de_DE.UTF-8 the names tried are /d/help.de_DE.UTF-8, /d/help.de_DE and
  // /d/help.de. When none passes, the plain name is returned untested, so the caller must still
  // expect it to be missing.
  std::string_view whole(locale);
  for (char mark : {'.', '@', '_'}) {
    size_t at = whole.find(mark);
    if (at == std::string_view::npos) continue;
    candidate = base + std::string(whole.substr(0, at));
    if (g_file_test(candidate.c_str(), test)) return candidate;
  }
  return name;
}

gchar *copy_into(gchar *buffer, size_t len, const std::string &text) {
  // A cut path would name another file; better no answer.
  if (text.size() >= len) return nullptr;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

}  // namespace

gboolean yorb_mkdirhier(const gchar *whole_path, gulong mode, GError **error) {
  MK_RETURN_VAL_IF_FAIL(whole_path != NULL, FALSE);
  if (make_hierarchy(whole_path, static_cast<mode_t>(mode))) return TRUE;
  int saved = errno;
  if (error != nullptr) {
    _yorb_i18n_init();
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), _("Error creating directory '%s': %s"), whole_path,
                g_strerror(saved));
  }
  // Translating and formatting the message can change errno, so it is put back for callers that
  // pass no GError and look at errno instead.
  errno = saved;
  return FALSE;
}

const gchar *yorb_get_homedir(void) {
  g_mutex_lock(&home_lock);
  compute_dirs_locked();
  const char *result = home_dir;
  g_mutex_unlock(&home_lock);
  return result;
}

const gchar *yorb_get_userdir(void) {
  g_mutex_lock(&home_lock);
  compute_dirs_locked();
  if (!user_dir_made) {
    // Set before the attempt, so mkdir is tried at most once in a process. The path is returned
    // whether or not the folder could be made.
    user_dir_made = true;
    if (!is_directory(user_dir)) mkdir(user_dir, 0700);
  }
  const char *result = user_dir;
  g_mutex_unlock(&home_lock);
  return result;
}

gchar *internal_get_file_r(const gchar *dir, gchar *buffer, size_t len, const gchar *format, va_list ap) {
  MK_RETURN_VAL_IF_FAIL(buffer != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(len > 0, NULL);
  MK_RETURN_VAL_IF_FAIL(format != NULL, NULL);
  gchar *tail = g_strdup_vprintf(format, ap);
  // The slash is added here, so format should not begin with one. With dir "/home/u" and tail "rc"
  // the text has 10 characters and needs a buffer of 11; with 10 the result is NULL.
  std::string text = std::string(dir != nullptr ? dir : "") + "/" + tail;
  g_free(tail);
  return copy_into(buffer, len, text);
}

gchar *yorb_get_homefile_r(gchar *buffer, size_t len, const gchar *format, ...) {
  va_list ap;
  va_start(ap, format);
  gchar *result = internal_get_file_r(yorb_get_homedir(), buffer, len, format, ap);
  va_end(ap);
  return result;
}

gchar *yorb_get_userfile_r(gchar *buffer, size_t len, const gchar *format, ...) {
  va_list ap;
  va_start(ap, format);
  gchar *result = internal_get_file_r(yorb_get_userdir(), buffer, len, format, ap);
  va_end(ap);
  return result;
}

void yorb_textdomain(const gchar *package, const gchar *localedir, const gchar *codeset) {
  MK_RETURN_IF_FAIL(package != NULL);
  MK_RETURN_IF_FAIL(localedir != NULL);
  bindtextdomain(package, localedir);
  bind_textdomain_codeset(package, codeset != nullptr ? codeset : "UTF-8");
  textdomain(package);
  // Matters only for the library's own domain. Once set, _yorb_i18n_init leaves this binding
  // alone; if that function has already run, the calls above replace the system folder it bound.
  if (strcmp(package, GETTEXT_PACKAGE) == 0) textdomain_bound = true;
}

void _yorb_i18n_init(void) {
  static gsize done = 0;
  if (g_once_init_enter(&done)) {
    if (!textdomain_bound) {
      bindtextdomain(GETTEXT_PACKAGE, "/usr/share/locale");
      bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    }
    g_once_init_leave(&done, 1);
  }
}

const gchar *yorb_strip_context(const gchar *msgid, const gchar *msgval) { return g_strip_context(msgid, msgval); }

// Rates how well locale2, the candidate, fits locale1, the wanted locale, so the argument order
// matters. Equal names score 50. Otherwise the candidate must be a prefix that ends just before
// '@', '.' or '_', and a longer match scores higher: for de_DE.UTF-8, "de_DE" gives 2, "de" gives
// 1 and "de_AT" gives 0.
guint yorb_locale_match(const gchar *locale1, const gchar *locale2) {
  MK_RETURN_VAL_IF_FAIL(locale1 != NULL, 0);
  MK_RETURN_VAL_IF_FAIL(locale2 != NULL, 0);
  size_t n = 0;
  while (locale1[n] != '\0' && locale1[n] == locale2[n]) ++n;
  if (locale1[n] == '\0' && locale2[n] == '\0') return 50;
  if (locale2[n] != '\0') return 0;
  switch (locale1[n]) {
    case '@':
      return 3;
    case '.':
      return 2;
    case '_':
      return 1;
    default:
      return 0;
  }
}

gchar *yorb_get_file_localized(const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(filename != NULL, NULL);
  return g_strdup(localized_variant(filename, G_FILE_TEST_IS_REGULAR).c_str());
}

gchar *yorb_get_file_localized_r(gchar *buffer, size_t len, const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(buffer != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(len > 0, NULL);
  MK_RETURN_VAL_IF_FAIL(filename != NULL, NULL);
  return copy_into(buffer, len, localized_variant(filename, G_FILE_TEST_IS_REGULAR));
}

gchar *yorb_get_dir_localized(const gchar *dirname) {
  MK_RETURN_VAL_IF_FAIL(dirname != NULL, NULL);
  return g_strdup(localized_variant(dirname, G_FILE_TEST_IS_DIR).c_str());
}

gchar *yorb_get_dir_localized_r(gchar *buffer, size_t len, const gchar *dirname) {
  MK_RETURN_VAL_IF_FAIL(buffer != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(len > 0, NULL);
  MK_RETURN_VAL_IF_FAIL(dirname != NULL, NULL);
  return copy_into(buffer, len, localized_variant(dirname, G_FILE_TEST_IS_DIR));
}

// Tries the colon-separated templates in order and returns the first path that passes the test. A
// template with %l is tried with the full locale and then with its shorter forms: "/s/%l/%F" with
// file "x" and de_DE.UTF-8 gives /s/de_DE.UTF-8/x, /s/de_DE/x and /s/de/x. Without %l there is one
// candidate per template.
gchar *yorb_get_path_localized(gchar *dst, size_t size, const gchar *paths, const gchar *filename, GFileTest test) {
  MK_RETURN_VAL_IF_FAIL(dst != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(size > 2, NULL);
  MK_RETURN_VAL_IF_FAIL(paths != NULL, NULL);

  const char *locale = setlocale(LC_MESSAGES, NULL);
  if (locale == nullptr) locale = g_getenv("LANGUAGE");
  if (locale == nullptr) locale = g_getenv("LANG");
  if (locale == nullptr) locale = "C";
  const char *program = g_get_prgname();

  // Expands one template with the given text in place of %l; the locale and names are inserted as
  // plain text, never read as directives themselves.
  auto expand = [&](std::string_view tmpl, std::string_view fallback_locale) {
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
      // A percent sign that ends the template has no directive after it and is copied as plain
      // text.
      if (tmpl[i] != '%' || i + 1 == tmpl.size()) {
        out += tmpl[i];
        continue;
      }
      char directive = tmpl[++i];
      switch (directive) {
        case 'F':
          out += filename != nullptr ? filename : "";
          break;
        case 'L':
          out += locale;
          break;
        case 'N':
          out += program != nullptr ? program : "";
          break;
        case 'l':
          out += fallback_locale;
          break;
        default:
          // Unknown directives keep their percent sign, so "%x" comes out unchanged.
          out += '%';
          out += directive;
          break;
      }
    }
    return out;
  };

  std::string_view whole(locale);
  std::string_view all(paths);
  while (true) {
    size_t colon = all.find(':');
    std::string_view tmpl = all.substr(0, colon);
    std::vector<std::string_view> locales{whole};
    if (tmpl.find("%l") != std::string_view::npos) {
      for (char mark : {'.', '@', '_'}) {
        size_t at = whole.find(mark);
        if (at != std::string_view::npos) locales.push_back(whole.substr(0, at));
      }
    } else {
      locales.resize(1);
    }
    for (std::string_view variant : locales) {
      std::string candidate = expand(tmpl, variant);
      // A candidate that does not fit ends the whole search, even if a later template would give a
      // shorter path.
      if (candidate.size() >= size) return nullptr;
      if (g_file_test(candidate.c_str(), test)) return copy_into(dst, size, candidate);
    }
    if (colon == std::string_view::npos) break;
    all.remove_prefix(colon + 1);
  }
  return nullptr;
}

namespace {

// clang-format off
constexpr const char kBsdNotice[] = N_(
    " This program is free software; you can redistribute it and/or modify it\n"
    " under the terms of the following license:\n"
    "\n"
    " Redistribution and use in source and binary forms, with or without\n"
    " modification, are permitted provided that the following conditions\n"
    " are met:\n"
    "\n"
    " 1. Redistributions of source code must retain the above copyright\n"
    "    notice, this list of conditions and the following disclaimer.\n"
    " 2. Redistributions in binary form must reproduce the above copyright\n"
    "    notice, this list of conditions and the following disclaimer in the\n"
    "    documentation and/or other materials provided with the distribution.\n"
    "\n"
    " THIS SOFTWARE IS PROVIDED BY THE AUTHOR ``AS IS'' AND ANY EXPRESS OR\n"
    " IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES\n"
    " OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED.\n"
    " IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY DIRECT, INDIRECT,\n"
    " INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT\n"
    " NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,\n"
    " DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY\n"
    " THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT\n"
    " (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF\n"
    " THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.\n");

// N_ only marks the text for the translation catalogue; the lookup happens in
// yorb_get_license_text.
constexpr const char kGplNotice[] = N_(
    " This program is free software; you can redistribute it and/or modify\n"
    " it under the terms of the GNU General Public License as published by\n"
    " the Free Software Foundation; either version 2 of the License, or\n"
    " (at your option) any later version.\n"
    "\n"
    " This program is distributed in the hope that it will be useful,\n"
    " but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
    " MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
    " GNU General Public License for more details.\n"
    "\n"
    " You should have received a copy of the GNU General Public License\n"
    " along with this program; if not, write to the Free Software\n"
    " Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston,\n"
    " MA 02110-1301, USA.\n");

constexpr const char kLgplNotice[] = N_(
    " This library is free software; you can redistribute it and/or\n"
    " modify it under the terms of the GNU Library General Public\n"
    " License as published by the Free Software Foundation; either\n"
    " version 2 of the License, or (at your option) any later version.\n"
    "\n"
    " This library is distributed in the hope that it will be useful,\n"
    " but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
    " MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU\n"
    " Library General Public License for more details.\n"
    "\n"
    " You should have received a copy of the GNU Library General Public\n"
    " License along with this library; if not, write to the\n"
    " Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor,\n"
    " Boston, MA 02110-1301, USA.\n");
// clang-format on

}  // namespace

// 0 selects the BSD notice, 1 the GPL, and any other number the LGPL. The text is not a copy and
// must not be freed.
const gchar *yorb_get_license_text(guint license) {
  _yorb_i18n_init();
  switch (license) {
    case 0:
      return _(kBsdNotice);
    case 1:
      return _(kGplNotice);
    default:
      return _(kLgplNotice);
  }
}

const gchar *yorb_version_string(void) { return "4.6.2"; }

gchar *yorb_strjoin(const gchar *separator, gchar **strings, gint count) {
  MK_RETURN_VAL_IF_FAIL(count > 0, NULL);
  MK_RETURN_VAL_IF_FAIL(strings != NULL, NULL);
  GString *joined = g_string_new(NULL);
  // Stops at count or at the first NULL, whichever comes first: {"a", "b", NULL} with count 5 and
  // "," gives "a,b". A NULL separator joins the strings with nothing between them.
  for (gint i = 0; i < count && strings[i] != nullptr; ++i) {
    if (i > 0 && separator != nullptr) g_string_append(joined, separator);
    g_string_append(joined, strings[i]);
  }
  return g_string_free(joined, FALSE);
}

gchar *yorb_gethostname(void) {
  char name[256];
  // g_error ends the program, so callers get a name or do not return at all.
  if (gethostname(name, sizeof name) != 0) g_error("Unable to determine your hostname: %s", g_strerror(errno));
  // A name that is cut to fit may arrive without its terminator, so the last byte is always set.
  name[sizeof name - 1] = '\0';
  return g_strdup(name);
}

int yorb_putenv(const gchar *string) {
  MK_RETURN_VAL_IF_FAIL(string != NULL, -1);
  // putenv keeps the very string it is given, so it must be a copy that is never freed.
  char *copy = strdup(string);
  if (copy == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  if (putenv(copy) != 0) {
    int saved = errno;
    // The environment did not take the copy, so it can be released here. It came from strdup,
    // hence free rather than g_free, and errno is saved around the call.
    free(copy);
    errno = saved;
    return -1;
  }
  return 0;
}

int yorb_setenv(const gchar *name, const gchar *value, gboolean overwrite) {
  MK_RETURN_VAL_IF_FAIL(name != NULL, -1);
  MK_RETURN_VAL_IF_FAIL(value != NULL, -1);
  // Keeping an existing value counts as success, so 0 does not prove that value was stored.
  if (getenv(name) != nullptr && !overwrite) return 0;
  gchar *text = g_strdup_printf("%s=%s", name, value);
  int result = yorb_putenv(text);
  // Can be freed at once because yorb_putenv hands its own copy to the environment.
  g_free(text);
  return result;
}

void yorb_unsetenv(const gchar *name) {
  MK_RETURN_IF_FAIL(name != NULL);
  unsetenv(name);
}

gchar *yorb_expand_variables(const gchar *command, gchar **envp) {
  MK_RETURN_VAL_IF_FAIL(command != NULL, NULL);
  // The longest result in bytes, without the terminator.
  constexpr size_t kLimit = 2047;
  std::string out;
  auto name_at = [](const char *p, size_t max) {
    // Only ASCII letters and digits belong to a name, so "$A_B" looks up A and keeps "_B" as text.
    size_t n = 0;
    while (n < max && g_ascii_isalnum(p[n])) ++n;
    return n;
  };
  // A given envp replaces the process environment entirely. Checking for '=' right after the name
  // keeps PATH from matching an entry such as "PATHEXT=x".
  auto lookup = [envp](const std::string &name) -> const char * {
    if (envp == nullptr) return g_getenv(name.c_str());
    for (gchar **e = envp; *e != nullptr; ++e)
      if (strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') return *e + name.size() + 1;
    return nullptr;
  };

  for (const char *p = command; *p != '\0' && out.size() < kLimit;) {
    if (*p == '~') {
      ++p;
      // A tilde is expanded wherever it stands, not just at the start of a word. "~/x" gets the
      // caller's home, "~name" that user's home, and an unknown user leaves nothing in the output.
      if (*p == '/' || *p == '\0') {
        out += yorb_get_homedir();
      } else {
        size_t n = name_at(p, 256);
        if (n > 0) {
          std::string user(p, n);
          if (struct passwd *pw = getpwnam(user.c_str()); pw != nullptr && pw->pw_dir != nullptr) out += pw->pw_dir;
          p += n;
        }
      }
    } else if (*p == '$') {
      ++p;
      size_t n = name_at(p, G_MAXSIZE);
      // A dollar sign without a name is dropped and the next character is handled normally, so
      // "a$-b" becomes "a-b". A name that is not set stays as written, dollar sign included.
      if (n == 0) continue;
      std::string name(p, n);
      p += n;
      if (const char *value = lookup(name))
        out += value;
      else
        out += "$" + name;
    } else {
      out += *p++;
    }
  }
  // The loop checks the length only between steps, so one long value can overshoot the limit: 2040
  // bytes plus a value of 100 make 2140, cut here to 2047.
  if (out.size() > kLimit) out.resize(kLimit);
  return g_strdup(out.c_str());
}
