/*
 * Starts programs for files and URIs in two ways. An abstract GObject type keeps a command with
 * its name, icon and flags, set at construction and only read afterwards; running it turns the
 * command and the paths into an argument vector and spawns that on a screen. The free functions
 * instead take a URI, read its scheme, choose a helper from the user's settings or from the
 * installed programs, and build the command line, with a terminal in front or mail options filled
 * in where the helper needs them. File URIs go to a callback that must be registered beforehand,
 * or opening them reports "not supported". URIs found in link files enter by a separate function
 * that drops attachments before joining the same path.
 */
#include "vfs/mime-handler.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"
#include "util/rc.h"
#include "util/ref-ptr.h"
#include "vfs/exec.h"
#include "vfs/errors.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::GStrvPtr;

enum {
  // GObject reserves property id 0, so the real ids have to start at 1.
  PROP_0,
  PROP_COMMAND,
  PROP_FLAGS,
  PROP_ICON,
  PROP_NAME,
};

// The fields are written only through the construct-only properties, so the pointers the getters
// hand out stay valid for as long as the handler lives. They are borrowed: callers must not free
// them.
struct MorvekVfsMimeHandlerPrivate {
  MorvekVfsMimeHandlerFlags flags = MorvekVfsMimeHandlerFlags(0);
  GCharPtr binary;  // base name of the command's first word
  GCharPtr command;
  GCharPtr name;
  GCharPtr icon;
};

MORVEK_DEFINE_ABSTRACT_TYPE_WITH_CXX_PRIVATE(MorvekVfsMimeHandler, morvek_vfs_mime_handler, G_TYPE_OBJECT, MorvekVfsMimeHandlerPrivate)

namespace {

MorvekVfsMimeHandlerPrivate *priv_of(MorvekVfsMimeHandler *handler) {
  return static_cast<MorvekVfsMimeHandlerPrivate *>(morvek_vfs_mime_handler_get_instance_private(handler));
}

// The usual GObject complaint about a property id, with the location this library has always
// reported.
void warn_invalid_property(const gchar *location, GObject *object, guint property_id, GParamSpec *pspec) {
  g_warning("%s: invalid %s id %u for \"%s\" of type '%s' in '%s'", location, "property", property_id, pspec->name,
            g_type_name(G_PARAM_SPEC_TYPE(pspec)), G_OBJECT_TYPE_NAME(object));
}

// Keeps the command as written and derives the binary name that serves as a fallback icon:
// "/opt/app/viewer --new %f" gives "viewer". The old binary is dropped before the early return, so
// a NULL command leaves both fields NULL.
void set_command(MorvekVfsMimeHandlerPrivate *priv, const gchar *command) {
  priv->command.reset(g_strdup(command));
  priv->binary.reset();
  if (!command) return;
  gchar **argv = nullptr;
  // A command that does not parse, such as an empty one or one with an unclosed quote, is still
  // stored, but leaves binary NULL. When parsing succeeds GLib gives at least one word, so argv[0]
  // exists.
  if (g_shell_parse_argv(command, nullptr, &argv, nullptr)) {
    priv->binary.reset(g_path_get_basename(argv[0]));
    g_strfreev(argv);
  }
}

void set_icon(MorvekVfsMimeHandlerPrivate *priv, const gchar *icon) {
  priv->icon.reset(g_strdup(icon));
  // Themes look icons up without their suffix; an absolute file name is used as it is.
  if (icon && !g_path_is_absolute(icon)) {
    size_t len = strlen(icon);
    // The private copy is cut in place: "gimp.png" has length 8, so the terminator goes to index 4
    // and leaves "gimp". Requiring more than 4 characters keeps a bare ".png" from becoming an
    // empty name.
    if (len > 4 && g_str_has_suffix(icon, ".png")) priv->icon.get()[len - 4] = '\0';
  }
}

}  // namespace

static void morvek_vfs_mime_handler_finalize(GObject *object) {
  G_OBJECT_CLASS(morvek_vfs_mime_handler_parent_class)->finalize(object);
}

static void morvek_vfs_mime_handler_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekVfsMimeHandler *handler = MORVEK_VFS_MIME_HANDLER(object);
  switch (prop_id) {
    case PROP_COMMAND:
      g_value_set_string(value, morvek_vfs_mime_handler_get_command(handler));
      break;
    case PROP_FLAGS:
      g_value_set_flags(value, morvek_vfs_mime_handler_get_flags(handler));
      break;
    case PROP_ICON:
      g_value_set_string(value, priv_of(handler)->icon.get());
      break;
    case PROP_NAME:
      g_value_set_string(value, morvek_vfs_mime_handler_get_name(handler));
      break;
    default:
      warn_invalid_property("morvek-vfs-mime-handler.c:227", object, prop_id, pspec);
      break;
  }
}

static void morvek_vfs_mime_handler_set_property(GObject *object, guint prop_id, const GValue *value,
                                                 GParamSpec *pspec) {
  MorvekVfsMimeHandlerPrivate *priv = priv_of(MORVEK_VFS_MIME_HANDLER(object));
  switch (prop_id) {
    case PROP_COMMAND:
      set_command(priv, g_value_get_string(value));
      break;
    case PROP_FLAGS:
      priv->flags = MorvekVfsMimeHandlerFlags(g_value_get_flags(value));
      break;
    case PROP_ICON:
      set_icon(priv, g_value_get_string(value));
      break;
    case PROP_NAME:
      priv->name.reset(g_value_dup_string(value));
      break;
    default:
      warn_invalid_property("morvek-vfs-mime-handler.c:261", object, prop_id, pspec);
      break;
  }
}

static void morvek_vfs_mime_handler_class_init(MorvekVfsMimeHandlerClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_vfs_mime_handler_finalize;
  gobject_class->get_property = morvek_vfs_mime_handler_get_property;
  gobject_class->set_property = morvek_vfs_mime_handler_set_property;

  // Construct-only means each property is set while the object is being built and cannot be
  // changed later. The static-strings flag lets GObject keep pointers to the names and texts
  // instead of copying them, so they have to remain literals.
  auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      gobject_class, PROP_COMMAND,
      g_param_spec_string("command", "Command", "The command to run the mime handler", nullptr, flags));
  g_object_class_install_property(gobject_class, PROP_FLAGS,
                                  g_param_spec_flags("flags", "Flags", "The flags for the mime handler",
                                                     MORVEK_VFS_TYPE_MIME_HANDLER_FLAGS, 0, flags));
  g_object_class_install_property(gobject_class, PROP_ICON,
                                  g_param_spec_string("icon", "Icon", "The icon of the mime handler", nullptr, flags));
  g_object_class_install_property(gobject_class, PROP_NAME,
                                  g_param_spec_string("name", "Name", "The name of the mime handler", nullptr, flags));
}

static void morvek_vfs_mime_handler_init(MorvekVfsMimeHandler *) {}

const gchar *morvek_vfs_mime_handler_get_command(MorvekVfsMimeHandler *mime_handler) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_HANDLER(mime_handler), NULL);
  return priv_of(mime_handler)->command.get();
}

MorvekVfsMimeHandlerFlags morvek_vfs_mime_handler_get_flags(MorvekVfsMimeHandler *mime_handler) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_HANDLER(mime_handler), MorvekVfsMimeHandlerFlags(0));
  return priv_of(mime_handler)->flags;
}

const gchar *morvek_vfs_mime_handler_get_name(MorvekVfsMimeHandler *mime_handler) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_HANDLER(mime_handler), NULL);
  return priv_of(mime_handler)->name.get();
}

// Prefers the handler's own icon, then an icon named after its binary, else NULL. An absolute file
// name is returned without checking that the file exists. The result belongs to the handler and
// must not be freed.
const gchar *morvek_vfs_mime_handler_lookup_icon_name(MorvekVfsMimeHandler *mime_handler, GtkIconTheme *icon_theme) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_HANDLER(mime_handler), NULL);
  MK_RETURN_VAL_IF_FAIL(GTK_IS_ICON_THEME(icon_theme), NULL);
  MorvekVfsMimeHandlerPrivate *priv = priv_of(mime_handler);
  const gchar *icon = priv->icon.get();
  if (icon && (g_path_is_absolute(icon) || gtk_icon_theme_has_icon(icon_theme, icon))) return icon;
  const gchar *binary = priv->binary.get();
  if (binary && gtk_icon_theme_has_icon(icon_theme, binary)) return binary;
  return nullptr;
}

namespace {

// Runs the command once with the whole of path_list, which may be NULL. Splitting a list for
// programs that take one file at a time is the caller's work, so a call here means at most one
// spawn.
gboolean launch(MorvekVfsMimeHandler *handler, GdkScreen *screen, GList *path_list, gchar **envp, GError **error) {
  MorvekVfsMimeHandlerPrivate *priv = priv_of(handler);
  gchar **argv_raw = nullptr;
  if (!_morvek_vfs_exec_parse(priv->command.get(), TRUE, path_list, priv->icon.get(), priv->name.get(), nullptr,
                              (priv->flags & MORVEK_VFS_MIME_HANDLER_REQUIRES_TERMINAL) != 0, nullptr, &argv_raw,
                              error)) {
    return FALSE;
  }
  // From here the vector is owned, so it is freed on return whether or not the spawn succeeds.
  GStrvPtr argv(argv_raw);

  // Programs expect to be started in the folder of the file they were given.
  GCharPtr working_directory;
  // Only the first path decides the folder, even when the list spans several. With no path, or a
  // path without a parent, the working directory stays NULL and the program inherits the current
  // one.
  if (path_list) {
    MorvekVfsPath *parent = morvek_vfs_path_get_parent(static_cast<MorvekVfsPath *>(path_list->data));
    if (parent)
      working_directory.reset(morvek_vfs_path_translate_dup_string(parent, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
  }

  return _morvek_vfs_exec_on_screen(screen, working_directory.get(), argv.get(), envp, G_SPAWN_SEARCH_PATH,
                                    (priv->flags & MORVEK_VFS_MIME_HANDLER_SUPPORTS_STARTUP_NOTIFY) != 0,
                                    priv->icon.get(), error);
}

}  // namespace

gboolean morvek_vfs_mime_handler_exec(MorvekVfsMimeHandler *mime_handler, GdkScreen *screen, GList *path_list,
                                      GError **error) {
  return morvek_vfs_mime_handler_exec_with_env(mime_handler, screen, path_list, nullptr, error);
}

gboolean morvek_vfs_mime_handler_exec_with_env(MorvekVfsMimeHandler *mime_handler, GdkScreen *screen, GList *path_list,
                                               gchar **envp, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_HANDLER(mime_handler), FALSE);
  MK_RETURN_VAL_IF_FAIL(screen == NULL || GDK_IS_SCREEN(screen), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);

  if (!screen) screen = gdk_screen_get_default();

  // An empty list still starts the program once, without files. A handler flagged for several
  // files gets them all in a single launch.
  if (!path_list || (morvek_vfs_mime_handler_get_flags(mime_handler) & MORVEK_VFS_MIME_HANDLER_SUPPORTS_MULTI))
    return launch(mime_handler, screen, path_list, envp, error);

  for (GList *lp = path_list; lp; lp = lp->next) {
    // A one-element list on the stack stands in for the real one, so launch sees a single file and
    // takes the working directory from that file's own parent. The node is gone after the
    // iteration, so nothing called from launch may keep it.
    GList single = {lp->data, nullptr, nullptr};
    // The first failure ends the loop: with three files and an error on the second, the first
    // program keeps running and the third is not started.
    if (!launch(mime_handler, screen, &single, envp, error)) return FALSE;
  }
  return TRUE;
}

namespace {
// Process-wide and unlocked, so it should be set before other threads open files. NULL means that
// no opener is registered.
MorvekVfsMimeHandlerDefaultExecFunc default_exec_func;
}

void _morvek_vfs_mime_handler_set_default_exec_func(MorvekVfsMimeHandlerDefaultExecFunc func) {
  default_exec_func = func;
}

// Opens a path or URI through the registered callback. info may be NULL, as it is when called from
// the URI functions below. The path is released right after the callback returns, so a callback
// that needs it longer has to take its own reference.
gint morvek_vfs_mime_handler_default_exec(const gchar *path_or_uri, MorvekVfsInfo *info, GdkScreen *screen,
                                          GError **error) {
  MK_RETURN_VAL_IF_FAIL(path_or_uri != NULL, MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED);
  MK_RETURN_VAL_IF_FAIL(screen == NULL || GDK_IS_SCREEN(screen), MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED);

  MorvekVfsPath *path = morvek_vfs_path_new(path_or_uri, error);
  if (!path) return MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED;

  gint result = MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED;
  if (default_exec_func)
    result = default_exec_func(path, info, screen ? screen : gdk_screen_get_default(), error);
  else
    _morvek_vfs_set_g_error_not_supported(error);
  morvek_vfs_path_unref(path);
  return result;
}

// Protocol handlers, terminals and mail composers.

namespace {

// The order is the order of preference, as the first one found on PATH wins. Generic wrappers
// stand first so that a system-wide choice beats any particular program.
constexpr const char *kWebBrowsers[] = {
    "sensible-browser", "firefox", "iceweasel", "mozilla", "seamonkey", "epiphany",  "chromium", "konqueror", "galeon",
    "chrome",           "opera",   "netscape",  "safari",  "dillo",     "encompass", "links",    "lynx",      "w3m",
};

constexpr const char *kTerminals[] = {
    "x-terminal-emulator", "xterm", "urxvt", "gnome-terminal", "konsole", "lxterminal", "rxvt", "Eterm", "aterm",
};

// "%s" the address, "%a" the attachments as given, "%l" as local file names. A word that is only
// "%a" or "%l" is repeated with the option before it once per attachment; inside a word several
// attachments are joined by `join` (and quoted as a list when `quote_list`).
struct MailComposer {
  const char *program;
  const char *template_;
  const char *join;
  bool quote_list;
};

// Searched in this order when no mail reader is configured. Every template has to begin with its
// program's own name, because the first word is later replaced by the full path of the program
// that was found.
constexpr MailComposer kMailComposers[] = {
    {"claws-mail", "claws-mail --compose %s?attach=%a", "&attach=", false},
    {"sylpheed", "sylpheed --attach %l --compose %s", "", false},
    {"balsa", "balsa --attach %l --compose %s", "", false},
    {"thunderbird", "thunderbird -compose to=%s,attachment=%a", ",", true},
    {"kmail", "kmail --attach %a --composer %s", "", false},
    {"seamonkey", "seamonkey -compose to=%s,attachment=%a", ",", true},
    {"mozilla", "mozilla -compose to=%s,attachment=%a", ",", true},
    {"mutt", "mutt -a %l %s", "", false},
};

// These draw in a terminal, so they are started behind the terminal prefix. Names are compared
// whole, so "links" does not match a longer name.
constexpr const char *kTerminalPrograms[] = {"mutt", "w3m", "lynx", "links"};

// Returns the name from the table rather than the path that was found; it is static and must not
// be freed. NULL means that none is installed.
template <size_t N>
const char *first_installed(const char *const (&programs)[N]) {
  for (const char *program : programs) {
    GCharPtr found(g_find_program_in_path(program));
    if (found) return program;
  }
  return nullptr;
}

const MailComposer *find_composer(std::string_view program) {
  for (const auto &composer : kMailComposers)
    if (program == composer.program) return &composer;
  return nullptr;
}

const char *first_installed_mail_reader() {
  for (const auto &composer : kMailComposers) {
    GCharPtr found(g_find_program_in_path(composer.program));
    if (found) return composer.program;
  }
  return nullptr;
}

// The search resumes behind the inserted value, so a value that itself contains the code is not
// expanded again and cannot make the loop endless.
std::string replace_all(std::string text, std::string_view code, std::string_view value) {
  for (size_t pos = 0; (pos = text.find(code, pos)) != std::string::npos; pos += value.size())
    text.replace(pos, code.size(), value);
  return text;
}

struct MailTo {
  std::string address;
  std::vector<std::string> attachments;
};

MailTo parse_mailto(std::string_view uri) {
  MailTo mail;
  std::string_view rest = uri.substr(strlen("mailto:"));
  size_t query = rest.find('?');
  mail.address = std::string(rest.substr(0, query));
  if (query == std::string_view::npos) return mail;
  std::string_view items = rest.substr(query + 1);
  while (!items.empty()) {
    size_t amp = items.find('&');
    std::string_view item = items.substr(0, amp);
    if (item.starts_with("attach=")) mail.attachments.emplace_back(item.substr(strlen("attach=")));
    if (amp == std::string_view::npos) break;
    items.remove_prefix(amp + 1);
  }
  return mail;
}

std::string local_attachment(const std::string &attachment) {
  GCharPtr local(g_filename_from_uri(attachment.c_str(), nullptr, nullptr));
  return local ? std::string(local.get()) : attachment;
}

// value with every character of specials percent-encoded, so that it cannot end its field of a
// composer's option text or open a new one.
std::string field_safe(std::string_view value, std::string_view specials) {
  std::string out;
  for (char c : value) {
    if (specials.find(c) != std::string_view::npos) {
      gchar hex[4];
      // Three characters and the terminator fill the buffer exactly, so "," becomes "%2C". The
      // cast to unsigned keeps bytes above 0x7F from being sign-extended into more digits.
      g_snprintf(hex, sizeof hex, "%%%02X", static_cast<guchar>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Expands the composer's template into arguments, one for each word. Two attachments /a and /b
// give sylpheed "--attach /a --attach /b --compose ADDRESS", while thunderbird gets one word,
// "to=ADDRESS,attachment='/a,/b'". No shell is involved, so a blank inside a value does not split
// it.
std::vector<std::string> compose_mail(const MailComposer &composer, const MailTo &mail) {
  std::vector<std::string> locals;
  for (const auto &a : mail.attachments) locals.push_back(local_attachment(a));
  // Inside one option text the fields are separated by "," or "&" and grouped by "'"; a value
  // that holds them would add fields (an attachment of the user's files among them).
  const bool comma_fields = strcmp(composer.join, ",") == 0;
  std::string address = mail.address;
  if (comma_fields) {
    // Quotes are encoded before the address is wrapped, since afterwards the wrapping pair would
    // be encoded too. "a@x,b@y" becomes "'a@x,b@y'", so its comma does not end the "to" field.
    address = field_safe(address, "'");
    if (address.find(',') != std::string::npos) address = "'" + address + "'";
  } else {
    address = field_safe(address, "&?");
  }
  auto joined = [&](const std::vector<std::string> &values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += composer.join;
      out += field_safe(values[i], ",'&?");
    }
    return (composer.quote_list && values.size() > 1) ? "'" + out + "'" : out;
  };

  std::vector<std::string> argv;
  GStrvPtr words(g_strsplit(composer.template_, " ", 14));
  for (gchar **w = words.get(); *w; ++w) {
    std::string_view word(*w);
    if (word == "%a" || word == "%l") {
      const auto &values = word == "%a" ? mail.attachments : locals;
      std::string option;
      // The option already pushed is taken back, to be repeated before each value. Without
      // attachments it is not put back, so "mutt -a %l %s" becomes just "mutt ADDRESS". The size
      // check keeps the program name from being taken for an option.
      if (argv.size() > 1 && argv.back().starts_with("-")) {
        option = argv.back();
        argv.pop_back();
      }
      for (const auto &value : values) {
        if (!option.empty()) argv.push_back(option);
        argv.push_back(value);
      }
      continue;
    }
    // An address that is a whole word gets the raw text, as there are no neighbouring fields to
    // protect. Inside a larger word the encoded form is used.
    std::string piece = replace_all(std::string(word), "%s", word == "%s" ? mail.address : address);
    piece = replace_all(std::move(piece), "%a", joined(mail.attachments));
    piece = replace_all(std::move(piece), "%l", joined(locals));
    argv.push_back(std::move(piece));
  }
  return argv;
}

}  // namespace

// Looks for an entry under the protocol itself, then under its category, then for an installed
// program, so a user can set "ftp" apart from "WebBrowser". The result is a new string for the
// caller to free, or NULL when nothing fits.
gchar *morvek_vfs_get_default_protocol_handler(const gchar *protocol) {
  MK_RETURN_VAL_IF_FAIL(protocol != NULL, NULL);

  std::string_view category = protocol;
  if (category == "http" || category == "ftp" || category == "gopher")
    category = "WebBrowser";
  else if (category == "mailto")
    category = "MailReader";

  if (YorbRc *rc = yorb_rc_config_open(YORB_RESOURCE_CONFIG, "yorb4/helpers.rc", TRUE)) {
    yorb_rc_set_group(rc, nullptr);
    const gchar *value = yorb_rc_read_entry_untranslated(rc, protocol, nullptr);
    // The category is copied into a string because a string_view does not promise the terminator
    // that a C function needs.
    if (!value) value = yorb_rc_read_entry_untranslated(rc, std::string(category).c_str(), nullptr);
    // The value is copied before the settings are closed, so the result does not depend on them.
    // An empty entry counts as no choice and leads on to the installed programs.
    gchar *result = (value && *value) ? g_strdup(value) : nullptr;
    yorb_rc_close(rc);
    if (result) return result;
  }

  const char *program = nullptr;
  if (category == "WebBrowser")
    program = first_installed(kWebBrowsers);
  else if (category == "MailReader")
    program = first_installed_mail_reader();
  else if (category == "TerminalEmulator")
    program = first_installed(kTerminals);
  return g_strdup(program);
}

// Returns the words to put before a command so that it runs in a terminal, for example
// "/usr/bin/xterm", "-e", NULL. The caller frees them with g_strfreev. NULL means that no terminal
// is known or that it is not on PATH.
gchar **_morvek_vfs_mime_handler_get_terminal_prefix(void) {
  GCharPtr program(morvek_vfs_get_default_protocol_handler("TerminalEmulator"));
  if (!program) return nullptr;

  std::string template_;
  if (strcmp(program.get(), "gnome-terminal") == 0)
    template_ = "gnome-terminal -x";
  else if (strcmp(program.get(), "eterm") == 0 || strcmp(program.get(), "Eterm") == 0)
    template_ = "Eterm --exec";
  else
    template_ = std::string(program.get()) + " -e";

  // Only the first word is looked up on PATH; the rest is parsed as options. A configured "xterm
  // -bg black" has become "xterm -bg black -e" by now, so it splits into "xterm" and "-bg black
  // -e".
  size_t blank = template_.find(' ');
  std::string binary = template_.substr(0, blank);
  std::string option = blank == std::string::npos ? std::string() : template_.substr(blank + 1);

  GCharPtr full(g_find_program_in_path(binary.c_str()));
  if (!full) return nullptr;

  std::vector<gchar *> words{g_strdup(full.get())};
  gchar **options = nullptr;
  if (!option.empty() && g_shell_parse_argv(option.c_str(), nullptr, &options, nullptr)) {
    for (gchar **o = options; *o; ++o) words.push_back(*o);
    g_free(options);  // the strings moved into words
  }
  words.push_back(nullptr);
  gchar **result = g_new(gchar *, words.size());
  std::copy(words.begin(), words.end(), result);
  return result;
}

gboolean morvek_vfs_mime_open_URI_as(const gchar *URI, GdkScreen *screen, const gchar *scheme) {
  MK_RETURN_VAL_IF_FAIL(URI != NULL, FALSE);

  std::string_view uri = URI;
  std::string uri_scheme;
  if (scheme) {
    uri_scheme = scheme;
  } else {
    size_t stop = uri.find_first_of(":/");
    uri_scheme = (stop != std::string_view::npos && uri[stop] == ':') ? std::string(uri.substr(0, stop)) : "file";
  }

  if (uri_scheme == "file")
    return morvek_vfs_mime_handler_default_exec(URI, nullptr, screen, nullptr) ==
           MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_LAUNCHED;

  GCharPtr program(morvek_vfs_get_default_protocol_handler(uri_scheme.c_str()));
  if (!program) return FALSE;
  std::string_view program_name = program.get();

  std::vector<std::string> argv;
  for (const char *terminal_program : kTerminalPrograms) {
    if (program_name != terminal_program) continue;
    GStrvPtr prefix(_morvek_vfs_mime_handler_get_terminal_prefix());
    if (!prefix) return FALSE;
    for (gchar **p = prefix.get(); *p; ++p) argv.emplace_back(*p);
  }
  // Remembers where the program's name will land, behind any terminal prefix: 2 after
  // "/usr/bin/xterm -e", 0 without one. The full path is written there once it is known.
  size_t program_index = argv.size();

  // A mail program without a template, or a URI that is not a mailto one, takes the other branch
  // and gets the URI unchanged as its single argument.
  const MailComposer *composer = uri.starts_with("mailto:") ? find_composer(program_name) : nullptr;
  if (composer) {
    MailTo mail = parse_mailto(uri);
    // The address lands among the mailer's own options; one that looks like an option is refused.
    if (mail.address.starts_with("-")) return FALSE;
    for (auto &word : compose_mail(*composer, mail)) argv.push_back(std::move(word));
  } else {
    argv.emplace_back(program_name);
    argv.emplace_back(uri);
  }

  GCharPtr full(g_find_program_in_path(program.get()));
  if (!full) {
    // A name like "mozilla-navigator" that is not installed is tried once more as "mozilla". The
    // first matching suffix ends the search.
    for (std::string_view suffix : {"-browser", "-mailer", "-navigator"}) {
      if (program_name.ends_with(suffix)) {
        std::string stripped(program_name.substr(0, program_name.size() - suffix.size()));
        full.reset(g_find_program_in_path(stripped.c_str()));
        break;
      }
    }
  }
  if (!full) return FALSE;
  argv[program_index] = full.get();

  // Some programs find their own files relative to the folder they start in.
  GCharPtr folder(g_path_get_dirname(full.get()));
  GCharPtr folder_name(g_path_get_basename(folder.get()));
  // "/usr/bin/firefox" lies in a folder named "bin" and keeps the current directory, while
  // "/opt/firefox/firefox" starts in "/opt/firefox".
  const gchar *working_directory = strcmp(folder_name.get(), "bin") == 0 ? nullptr : folder.get();

  std::vector<gchar *> vector;
  // The pointers lead into the strings of argv, which therefore must not be changed or destroyed
  // until the spawn has returned.
  for (auto &word : argv) vector.push_back(word.data());
  vector.push_back(nullptr);
  return _morvek_vfs_exec_on_screen(screen, working_directory, vector.data(), nullptr, GSpawnFlags(0), FALSE, nullptr,
                                    nullptr);
}

gboolean morvek_vfs_mime_open_URI(const gchar *URI, GdkScreen *screen) {
  return morvek_vfs_mime_open_URI_as(URI, screen, nullptr);
}

gboolean _morvek_vfs_mime_open_link_URI(const gchar *URI, GdkScreen *screen) {
  MK_RETURN_VAL_IF_FAIL(URI != NULL, FALSE);
  std::string_view uri = URI;
  if (!uri.starts_with("mailto:")) return morvek_vfs_mime_open_URI(URI, screen);
  // A link is anybody's file: its mail may name the recipient and the text, never a file of the
  // user's to send along.
  std::string kept(uri.substr(0, uri.find('?')));
  const size_t query = uri.find('?');
  if (query != std::string_view::npos) {
    std::string_view items = uri.substr(query + 1);
    // Stays "?" until an item is kept, so the query still begins correctly when the leading items
    // are dropped, and disappears altogether when none is left.
    char separator = '?';
    while (true) {
      const size_t amp = items.find('&');
      std::string_view item = items.substr(0, amp);
      // Keys are compared in lowercase, so "Attach=" is dropped as well. An item without "=" is
      // its own key.
      GCharPtr key(g_ascii_strdown(std::string(item.substr(0, item.find('='))).c_str(), -1));
      if (!item.empty() && strcmp(key.get(), "attach") != 0 && strcmp(key.get(), "attachment") != 0) {
        kept += separator;
        kept += item;
        separator = '&';
      }
      if (amp == std::string_view::npos) break;
      items.remove_prefix(amp + 1);
    }
  }
  return morvek_vfs_mime_open_URI(kept.c_str(), screen);
}
