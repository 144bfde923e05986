// The program's entry: chooses the mode from the command line, brings the libraries up in order,
// hands the work to the application object and tears everything down again.
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstring>

#include "browser/dnd.h"
#include "browser/gtk-extensions.h"
#include "browser/launcher.h"
#include "browser/hooks.h"
#include "browser/startup.h"
#include "dialogs/dialogs.h"
#include "dialogs/hooks.h"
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
#include "window/application.h"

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

MorvekApplication *application_for_hooks() {
  // The hooks run only while main holds the application, so the borrowed object stays alive.
  MorvekApplication *application = morvek_application_get_default();
  g_object_unref(application);
  return application;
}

// The lower libraries cannot name the application object and the dialogs above them; they reach
// them through the functions registered here, before anything can call them.
void register_hooks() {
  _morvek_file_set_open_directory_func([](MorvekFile *directory, GdkScreen *screen, GError **) -> gboolean {
    morvek_application_open_window(application_for_hooks(), directory, screen);
    return TRUE;
  });
  _morvek_launcher_set_open_window_func([](MorvekFile *directory, GdkScreen *screen, GError **) -> gboolean {
    morvek_application_open_window_here(application_for_hooks(), directory, screen);
    return TRUE;
  });
  _morvek_launcher_set_transfer_func([](GtkWidget *parent, GList *path_list, MorvekVfsPath *target_directory,
                                        gboolean link, GError **) -> gboolean {
    if (link)
      morvek_application_link_into(application_for_hooks(), parent, path_list, target_directory, nullptr);
    else
      morvek_application_copy_into(application_for_hooks(), parent, path_list, target_directory, nullptr);
    return TRUE;
  });
  _morvek_dnd_set_transfer_func([](gpointer parent, GList *source_path_list, MorvekVfsPath *target_path,
                                   GdkDragAction action, GClosure *new_files_closure) -> gboolean {
    MorvekApplication *application = application_for_hooks();
    if (action == GDK_ACTION_COPY)
      morvek_application_copy_into(application, parent, source_path_list, target_path, new_files_closure);
    else if (action == GDK_ACTION_MOVE)
      morvek_application_move_into(application, parent, source_path_list, target_path, new_files_closure);
    else if (action == GDK_ACTION_LINK)
      morvek_application_link_into(application, parent, source_path_list, target_path, new_files_closure);
    else
      return FALSE;
    return TRUE;
  });
  _morvek_dnd_set_show_error_func([](gpointer parent, const GError *error, const gchar *message) {
    morvek_dialogs_show_error(parent, error, "%s", message);
  });
  _morvek_launcher_set_show_error_func([](GtkWidget *parent, const GError *error, const gchar *message) {
    morvek_dialogs_show_error(parent, error, "%s", message);
  });
  morvek_dialogs_hooks()->take_window = [](GtkWindow *window) {
    morvek_application_take_window(application_for_hooks(), window);
  };
  morvek_dialogs_register_browser_hooks();
}

// The internal commands and the built-in plug-ins, which the file system and the extension
// interface list by name.
void register_builtins() {
  morvek_vfs_mime_cleaner_register();
  morvek_vfs_thumbnailers_register();
  morvekx_provider_factory_register_builtin(morvek_uca_initialize, morvek_uca_shutdown, morvek_uca_list_types);
  morvekx_provider_factory_register_builtin(morvek_apr_initialize, morvek_apr_shutdown, morvek_apr_list_types);
  morvekx_provider_factory_register_builtin(morvek_sbr_plugin_initialize, morvek_sbr_plugin_shutdown,
                                            morvek_sbr_plugin_list_types);
  morvek_sendto_email_register();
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

  register_builtins();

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
  // The option parser leaves the "--" that ends the options in place when a name after it starts
  // with "-"; it is no name itself.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
    argv[--argc] = nullptr;
    break;
  }
  gchar **names = nullptr;
  if (argc >= 2)
    names = g_strdupv(argv + 1);
  else if (opt_bulk_rename)
    names = g_new0(gchar *, 1);
  else if (!opt_daemon) {
    names = g_new0(gchar *, 2);
    names[0] = g_strdup(working_directory);
  }

  morvek_vfs_init();
  morvek_stock_init();
  register_hooks();
  MorvekApplication *application = morvek_application_get_default();
  gtk_window_set_default_icon_name("Quembrit");

  gboolean ok = TRUE;
  if (opt_bulk_rename) {
    ok = morvek_application_bulk_rename(application, working_directory, names, !opt_bulk_rename_native,
                                        gdk_screen_get_default(), FALSE, &error);
  } else if (opt_settings) {
    GtkWidget *dialog = morvek_preferences_dialog_new(nullptr);
    gtk_widget_show(dialog);
    morvek_application_take_window(application, GTK_WINDOW(dialog));
  } else if (names) {
    ok = morvek_application_process_filenames(application, working_directory, names, gdk_screen_get_default(),
                                              &error);
  }
  g_free(working_directory);
  g_strfreev(names);
  if (!ok) {
    g_printerr("Morvek: %s\n", error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(application);
    morvek_vfs_shutdown();
    return 1;
  }

  if (morvek_application_has_windows(application) || morvek_application_get_daemon(application)) gtk_main();

  // The application goes first: its finalisation saves the accelerators and destroys the windows,
  // which still use the providers and the file system.
  g_object_unref(application);
  morvekx_provider_factory_release_default();
  morvek_vfs_shutdown();
  return 0;
}
