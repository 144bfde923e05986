// The program's entry: chooses the mode from the command line, brings the libraries up in order,
// hands the work to the application object and tears everything down again.
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstring>

#include "window/column-editor.h"
#include "browser/dnd.h"
#include "browser/gtk-extensions.h"
#include "browser/launcher.h"
#include "browser/startup.h"
#include "dialogs/dialogs.h"
#include "dialogs/preferences-dialog.h"
#include "extensions/provider-factory.h"
#include "plugins/apr/plugin.h"
#include "plugins/sbr/plugin.h"
#include "plugins/sendto-email/sendto-email.h"
#include "plugins/uca/plugin.h"
#include "widgets/compat.h"
#include "widgets/thumbnail-preview.h"
#include "util/util.h"
#include "vfs/extra-resource.h"
#include "vfs/internal-command.h"
#include "vfs/mime-cleaner.h"
#include "vfs/thumbnailers.h"
#include "vfs/vfs.h"

namespace {

gchar *opt_internal_command;
gboolean opt_bulk_rename;
gboolean opt_bulk_rename_native;
gboolean opt_settings;
gboolean opt_desktop;
gboolean opt_daemon;
gchar *opt_sm_client_id;
gboolean opt_quit;
gboolean opt_version;

GOptionEntry option_entries[] = {
    {"internal-command", 0, 0, G_OPTION_ARG_STRING, &opt_internal_command, N_("Invoke the specified internal command"),
     nullptr},
    {"bulk-rename", 'B', 0, G_OPTION_ARG_NONE, &opt_bulk_rename, N_("Open the bulk rename dialog in standalone mode"),
     nullptr},
    {"bulk-rename-native", 'N', 0, G_OPTION_ARG_NONE, &opt_bulk_rename_native,
     N_("Open the bulk rename dialog as if it were launched from Morvek"), nullptr},
    {"settings", 'S', 0, G_OPTION_ARG_NONE, &opt_settings, N_("Show the preferences dialog"), nullptr},
    {"desktop", 'D', 0, G_OPTION_ARG_NONE, &opt_desktop, N_("Launch Quembrit as a desktop manager"), nullptr},
    {"daemon", 0, 0, G_OPTION_ARG_NONE, &opt_daemon, N_("Run in daemon mode (not supported)"), nullptr},
    {"sm-client-id", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING, &opt_sm_client_id, nullptr, nullptr},
    {"quit", 'q', 0, G_OPTION_ARG_NONE, &opt_quit, N_("Quit a running Morvek instance (not supported)"), nullptr},
    {"version", 'V', 0, G_OPTION_ARG_NONE, &opt_version, N_("Print version information and exit"), nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

// Each part that main runs (file system, application, dialogs, internal commands) is registered
// here by the stage that builds it; the libraries below cannot name the ones above them.
void register_parts(MorvekStartupHooks *hooks) {
  hooks->vfs_init = morvek_vfs_init;
  hooks->vfs_shutdown = morvek_vfs_shutdown;
  hooks->provider_factory_release_default = morvekx_provider_factory_release_default;
  hooks->stock_icons_init = morvek_stock_init;
  hooks->preferences_dialog_new = morvek_preferences_dialog_new;
  // The browser's helpers reach the dialogs, which sit above them.
  _morvek_dnd_set_show_error_func([](gpointer parent, const GError *error, const gchar *message) {
    morvek_dialogs_show_error(parent, error, "%s", message);
  });
  _morvek_column_editor_set_show_help_func(morvek_dialogs_show_help);
  _morvek_launcher_set_show_error_func([](GtkWidget *parent, const GError *error, const gchar *message) {
    morvek_dialogs_show_error(parent, error, "%s", message);
  });
  morvek_vfs_mime_cleaner_register();
  morvek_vfs_thumbnailers_register();
  morvekx_provider_factory_register_builtin(morvek_uca_initialize, morvek_uca_shutdown, morvek_uca_list_types);
  morvekx_provider_factory_register_builtin(morvek_apr_initialize, morvek_apr_shutdown, morvek_apr_list_types);
  morvekx_provider_factory_register_builtin(morvek_sbr_plugin_initialize, morvek_sbr_plugin_shutdown,
                                            morvek_sbr_plugin_list_types);
  morvek_sendto_email_register();
}

enum class Mode { BulkRename, Settings, Open, Nothing };

// The message for a mode whose parts this build lacks, or NULL when it can run.
const gchar *missing_part(Mode mode, const MorvekStartupHooks &h) {
  const gchar *what = nullptr;
  bool mode_ok = false;
  switch (mode) {
    case Mode::Nothing:
      return nullptr;
    case Mode::BulkRename:
      what = _("the bulk rename dialog is not available in this build");
      mode_ok = h.application_bulk_rename;
      break;
    case Mode::Settings:
      what = _("the preferences dialog is not available in this build");
      mode_ok = h.preferences_dialog_new && h.application_take_window;
      break;
    case Mode::Open:
      what = opt_desktop ? _("the desktop window is not available in this build")
                         : _("browser windows are not available in this build");
      mode_ok = h.application_process_filenames;
      break;
  }
  bool common_ok = h.vfs_init && h.vfs_shutdown && h.application_get_default && h.application_has_windows;
  return mode_ok && common_ok ? nullptr : what;
}

void print_version() {
  g_print("%s %s (Yorb %s)\n\n", "Quembrit", MORVEK_VERSION, yorb_version_string());
  g_print(
      _("Copyright (c) the Quembrit developers.\n"
        "Released under the terms of the GNU General Public License.\n"));
  g_print("\n");
}

}  // namespace

int main(int argc, char **argv) {
  // GLib's threads need no start-up call of their own any more; the job pool may start them at will.
  const gchar *program = argc > 0 && argv[0] ? argv[0] : "Quembrit";
  morvek_startup_set_program_name(program);
  extra_resource_set_program_path(program);
  extra_resource_init(program, EXTRA_RESOURCE_BIN_DIR);
  zub_set_data_dir(extra_resource_get_install_dir(EXTRA_RESOURCE_DATA_DIR));

  MorvekStartupHooks *hooks = morvek_startup_hooks();
  register_parts(hooks);

  // Internal commands run before any display is opened or anything else is set up.
  if (argc >= 3 && strcmp(argv[1], "--internal-command") == 0)
    return morvek_vfs_internal_command_run(argv[2], argc - 2, argv + 2);

  // The locale first, so that the texts handed to the option parser are already translated.
  setlocale(LC_ALL, "");
  yorb_textdomain(GETTEXT_PACKAGE, extra_resource_get_install_dir(EXTRA_RESOURCE_LOCALE_DIR), "UTF-8");
  // The libraries bind the domain themselves only when nobody has; this binding is the installed one.
  _zub_i18n_mark_bound();
  g_set_application_name(_("Quembrit"));

  // The options are parsed before the display is opened, so that a bad option and a missing display
  // are told apart; the toolkit's own one-call initialisation reports both as option errors.
  GError *error = nullptr;
  GOptionContext *context = g_option_context_new(_("[FILES...]"));
  g_option_context_set_translation_domain(context, GETTEXT_PACKAGE);
  g_option_context_add_main_entries(context, option_entries, GETTEXT_PACKAGE);
  g_option_context_add_group(context, gtk_get_option_group(FALSE));
  const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    g_printerr(_("Morvek: %s\n"), error->message);
    g_error_free(error);
    return 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    const gchar *display = gdk_get_display_arg_name();
    if (!display || !*display) display = g_getenv("DISPLAY");
    g_printerr(_("Morvek: Failed to open display: %s\n"), display && *display ? display : " ");
    return 1;
  }

  if (opt_bulk_rename_native) opt_bulk_rename = TRUE;
  if (opt_version) {
    print_version();
    return 0;
  }

  morvek_startup_register_transforms();
  zub_thumbnail_preview_register_with_chooser_helper();
  morvek_startup_set_desktop_flag(opt_desktop);

  gchar *working_directory = g_get_current_dir();
  gchar **names = nullptr;
  if (argc >= 2)
    names = g_strdupv(argv + 1);
  else if (opt_bulk_rename)
    names = g_new0(gchar *, 1);
  else if (!opt_daemon) {
    names = g_new0(gchar *, 2);
    names[0] = g_strdup(working_directory);
  }

  const Mode mode = opt_bulk_rename ? Mode::BulkRename
                    : opt_settings  ? Mode::Settings
                    : names         ? Mode::Open
                                    : Mode::Nothing;
  if (const gchar *missing = missing_part(mode, *hooks)) {
    g_printerr("Morvek: %s\n", missing);
    g_free(working_directory);
    g_strfreev(names);
    return 1;
  }

  if (hooks->vfs_init) hooks->vfs_init();
  if (hooks->stock_icons_init) hooks->stock_icons_init();
  GObject *application = hooks->application_get_default ? hooks->application_get_default() : nullptr;
  gtk_window_set_default_icon_name("Quembrit");

  gboolean ok = TRUE;
  switch (mode) {
    case Mode::BulkRename:
      ok = hooks->application_bulk_rename(application, working_directory, names, !opt_bulk_rename_native,
                                          gdk_screen_get_default(), FALSE, &error);
      break;
    case Mode::Settings: {
      GtkWidget *dialog = hooks->preferences_dialog_new(nullptr);
      gtk_widget_show(dialog);
      hooks->application_take_window(application, GTK_WINDOW(dialog));
      break;
    }
    case Mode::Open:
      ok =
          hooks->application_process_filenames(application, working_directory, names, gdk_screen_get_default(), &error);
      break;
    case Mode::Nothing:
      break;
  }
  g_free(working_directory);
  g_strfreev(names);
  if (!ok) {
    g_printerr("Morvek: %s\n", error ? error->message : "");
    if (error) g_error_free(error);
    if (application) g_object_unref(application);
    if (hooks->vfs_shutdown) hooks->vfs_shutdown();
    return 1;
  }

  if (application && ((hooks->application_has_windows && hooks->application_has_windows(application)) ||
                      (hooks->application_get_daemon && hooks->application_get_daemon(application))))
    gtk_main();

  // The application goes first: its finalisation saves the accelerators and destroys the windows,
  // which still use the providers and the file system.
  if (application) g_object_unref(application);
  if (hooks->provider_factory_release_default) hooks->provider_factory_release_default();
  if (hooks->vfs_shutdown) hooks->vfs_shutdown();
  return 0;
}
