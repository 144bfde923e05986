#include "plugins/sendto-email/sendto-email.h"

#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "util/util.h"
#include "vfs/extra-resource.h"
#include "vfs/info.h"
#include "vfs/internal-command.h"
#include "vfs/mime-handler.h"
#include "vfs/mime-info.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;

namespace {

constexpr const char *kCommandName = "quembrit-sendto-email";

// A file of one of these types is taken as compressed already; packing it gains nothing.
constexpr const char *kArchiveMimeTypes[] = {
    "application/x-ar",
    "application/x-arj",
    "application/x-bzip",
    "application/x-bzip-compressed-tar",
    "application/x-compress",
    "application/x-compressed-tar",
    "application/x-deb",
    "application/x-gtar",
    "application/x-gzip",
    "application/x-lha",
    "application/x-lhz",
    "application/x-rar",
    "application/x-rar-compressed",
    "application/x-tar",
    "application/x-zip",
    "application/x-zip-compressed",
    "application/zip",
    "multipart/x-zip",
    "application/x-rpm",
    "application/x-jar",
    "application/x-java-archive",
    "application/x-lzop",
    "application/x-zoo",
    "application/x-cd-image",
};

// Below this total, a single file goes as it is without a question.
constexpr guint64 kSizeThreshold = 200 * 1024;

// The answers of the packing question.
constexpr gint kResponsePack = 0;
constexpr gint kResponseDirectly = 1;

// The links that zip reads sit in a folder of their own, so that no file name can meet the
// archive's name: a link called like the archive would make zip update the linked user file.
constexpr const char *kLinkFolder = "files";

MorvekVfsInfo *info_of(GList *item) { return static_cast<MorvekVfsInfo *>(item->data); }

bool is_archive(const MorvekVfsInfo *info) {
  if (!info->mime_info) return false;
  const gchar *name = morvek_vfs_mime_info_get_name(info->mime_info);
  for (const char *type : kArchiveMimeTypes)
    if (g_strcmp0(name, type) == 0) return true;
  return false;
}

// Every failure after start-up ends here: the user sees it, the command still ends with 0.
void show_error(const GError *error, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
void show_error(const GError *error, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  GCharPtr text(g_strdup_vprintf(format, args));
  va_end(args);

  GtkWidget *dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s.", text.get());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s.", error->message);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// TRUE to pack, FALSE to send the files as they are; `cancelled` is set when the user chose
// neither (Cancel, or closing the dialog).
bool ask_pack(GList *infos, bool &cancelled) {
  const guint n_files = g_list_length(infos);
  GtkWidget *dialog;
  const gchar *pack_label;
  const gchar *secondary;
  if (n_files == 1) {
    dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                    _("Send \"%s\" as compressed archive?"), info_of(infos)->display_name);
    pack_label = _("Send com_pressed");
    secondary =
        _("When sending a file via email, you can either choose to send the file directly, as is, or compress the "
          "file before attaching it to an email. It is highly recommended to compress large files before sending "
          "them.");
  } else {
    dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
        ngettext("Send %d file as compressed archive?", "Send %d files as compressed archive?", n_files),
        static_cast<int>(n_files));
    pack_label = _("Send as _archive");
    secondary =
        _("When sending multiple files via email, you can either choose to send the files directly, attaching "
          "multiple files to an email, or send all files compressed into a single archive file and attach the "
          "archive. It is highly recommended to send multiple large files as archive.");
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("Send _directly"), kResponseDirectly);
  gtk_dialog_add_button(GTK_DIALOG(dialog), pack_label, kResponsePack);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kResponsePack);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);

  cancelled = response != kResponsePack && response != kResponseDirectly;
  return response == kResponsePack;
}

// The local file behind an info: a trashed file is attached or linked through its data file,
// since neither the mail program nor zip can read "trash" URIs.
gchar *dup_local_path(const MorvekVfsInfo *info) {
  gchar *local = morvek_vfs_path_translate_dup_string(info->path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr);
  return local ? local : morvek_vfs_path_dup_string(info->path);
}

gchar *dup_local_uri(const MorvekVfsInfo *info) {
  if (morvek_vfs_path_get_scheme(info->path) == MORVEK_VFS_PATH_SCHEME_FILE) return morvek_vfs_path_dup_uri(info->path);
  GCharPtr local(dup_local_path(info));
  gchar *uri = g_filename_to_uri(local.get(), nullptr, nullptr);
  return uri ? uri : morvek_vfs_path_dup_uri(info->path);
}

// Removes the temporary folder with everything in it. rm works on the links, never on the files
// they point to.
void remove_folder(const gchar *folder) {
  const gchar *argv[] = {"rm", "-rf", "--", folder, nullptr};
  GError *error = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, nullptr, &status, &error)) {
    g_warning("Failed to remove temporary directory \"%s\": %s", folder, error->message);
    g_error_free(error);
  } else if (status != 0) {
    g_warning("Failed to remove temporary directory \"%s\"", folder);
  }
}

struct ZipRun {
  GtkWidget *dialog = nullptr;
  gint status = 0;
  bool exited = false;
};

// Runs zip in links_folder with the progress dialog up. TRUE when the archive was written; FALSE
// with error set when zip failed, FALSE without error when the user cancelled.
bool run_zip(const gchar *links_folder, const gchar *archive_path, const std::vector<std::string> &link_names,
             GError **error) {
  std::vector<std::string> words = {"zip", "-q", "-r", archive_path};
  // zip would take a name that starts with "-" for an option.
  for (const auto &name : link_names) words.push_back(name.starts_with("-") ? "./" + name : name);
  std::vector<gchar *> argv;
  for (auto &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  GPid pid = 0;
  if (!g_spawn_async(links_folder, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, error))
    return false;

  GtkWidget *dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), _("Compressing files..."));
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 300, -1);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), vbox, TRUE, TRUE, 0);
  GtkWidget *hbox = gtk_hbox_new(FALSE, 12);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), gtk_image_new_from_icon_name("gnome-package", GTK_ICON_SIZE_DIALOG), FALSE, FALSE,
                     0);
  GtkWidget *label = gtk_label_new(_("Compressing files..."));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(hbox), label, TRUE, TRUE, 0);
  GtkWidget *progress = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(vbox), progress, FALSE, FALSE, 0);
  gtk_widget_show_all(vbox);

  const guint pulse = g_timeout_add(
      125,
      [](gpointer bar) -> gboolean {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
        return TRUE;
      },
      progress);

  ZipRun run;
  run.dialog = dialog;
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        auto *run = static_cast<ZipRun *>(data);
        run->status = status;
        run->exited = true;
        g_spawn_close_pid(child);
        if (run->dialog) gtk_dialog_response(GTK_DIALOG(run->dialog), GTK_RESPONSE_YES);
      },
      &run);

  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  g_source_remove(pulse);
  run.dialog = nullptr;
  gtk_widget_destroy(dialog);

  if (response != GTK_RESPONSE_YES) {
    if (!run.exited) kill(pid, SIGQUIT);
    // The folder is removed next; zip must be gone before, and the watch (which points at `run`)
    // must have fired.
    while (!run.exited) g_main_context_iteration(nullptr, TRUE);
    return false;
  }
  if (run.status != 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, _("ZIP command terminated with error %d"), run.status);
    return false;
  }
  return true;
}

// Packs the files into one archive in a new temporary folder. Returns the archive's URI, or NULL
// when the user cancelled or a failure was shown (the temporary folder is gone then).
gchar *pack_files(GList *infos) {
  const guint n_files = g_list_length(infos);

  gchar folder_template[] = "/tmp/quembrit-sendto-email.XXXXXX";
  if (!mkdtemp(folder_template)) {
    const int saved = errno;
    GErrorPtr error(g_error_new_literal(G_FILE_ERROR, g_file_error_from_errno(saved), g_strerror(saved)));
    show_error(error.get(), "%s", _("Failed to create temporary directory"));
    return nullptr;
  }
  const std::string folder = folder_template;
  const std::string links_folder = folder + "/" + kLinkFolder;
  GCharPtr archive_name(_morvek_sendto_email_archive_name(infos));
  const std::string archive_path = folder + "/" + archive_name.get();

  GError *error = nullptr;
  if (mkdir(links_folder.c_str(), 0700) != 0) {
    const int saved = errno;
    GErrorPtr cause(g_error_new_literal(G_FILE_ERROR, g_file_error_from_errno(saved), g_strerror(saved)));
    show_error(cause.get(), "%s", _("Failed to create temporary directory"));
    remove_folder(folder.c_str());
    return nullptr;
  }

  std::vector<std::string> link_names;
  for (GList *item = infos; item; item = item->next) {
    const MorvekVfsInfo *info = info_of(item);
    std::string name = morvek_vfs_path_get_name(info->path);
    GCharPtr target(dup_local_path(info));
    const std::string link = links_folder + "/" + name;
    if (symlink(target.get(), link.c_str()) != 0) {
      const int saved = errno;
      GErrorPtr cause(g_error_new_literal(G_FILE_ERROR, g_file_error_from_errno(saved), g_strerror(saved)));
      show_error(cause.get(), _("Failed to create symbolic link for \"%s\""), info->display_name);
      // Left behind, the links would point at the user's files from a folder nobody removes.
      remove_folder(folder.c_str());
      return nullptr;
    }
    link_names.push_back(std::move(name));
  }

  if (!run_zip(links_folder.c_str(), archive_path.c_str(), link_names, &error)) {
    if (error) {
      show_error(error, ngettext("Failed to compress %d file", "Failed to compress %d files", n_files),
                 static_cast<int>(n_files));
      g_error_free(error);
    }
    remove_folder(folder.c_str());
    return nullptr;
  }
  // The folder stays: the mail program reads the archive after this process has gone.
  return g_filename_to_uri(archive_path.c_str(), nullptr, nullptr);
}

void compose(GList *uris) {
  GCharPtr mailto(_morvek_sendto_email_mailto(uris));
  if (morvek_vfs_mime_open_URI(mailto.get(), gdk_screen_get_default())) return;
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s.",
                                             _("Failed to compose new email"));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The flow after the arguments have been read; every outcome is status 0.
void send_files(GList *infos) {
  bool pack = false;
  switch (_morvek_sendto_email_plan(infos)) {
    case MORVEK_SENDTO_EMAIL_SEND_DIRECTLY:
      break;
    case MORVEK_SENDTO_EMAIL_PACK:
      pack = true;
      break;
    case MORVEK_SENDTO_EMAIL_ASK: {
      bool cancelled = false;
      pack = ask_pack(infos, cancelled);
      if (cancelled) return;
      break;
    }
  }

  GList *uris = nullptr;
  if (pack) {
    gchar *archive_uri = pack_files(infos);
    if (!archive_uri) return;
    uris = g_list_append(uris, archive_uri);
  } else {
    for (GList *item = infos; item; item = item->next) uris = g_list_append(uris, dup_local_uri(info_of(item)));
  }
  compose(uris);
  g_list_free_full(uris, g_free);
}

// Reads the info of one argument; the root folder cannot be attached or packed.
MorvekVfsInfo *read_argument(const gchar *argument, GError **error) {
  MorvekVfsPath *path = morvek_vfs_path_new(argument, error);
  if (!path) return nullptr;
  MorvekVfsInfo *info = nullptr;
  if (morvek_vfs_path_is_root(path))
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(EFBIG), g_strerror(EFBIG));
  else
    info = morvek_vfs_info_new_for_path(path, error);
  morvek_vfs_path_unref(path);
  return info;
}

}  // namespace

MorvekSendtoEmailPlan _morvek_sendto_email_plan(GList *info_list) {
  guint n_files = 0;
  guint n_archives = 0;
  guint64 total_size = 0;
  for (GList *item = info_list; item; item = item->next) {
    const MorvekVfsInfo *info = info_of(item);
    if (info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY) return MORVEK_SENDTO_EMAIL_PACK;
    ++n_files;
    if (is_archive(info)) ++n_archives;
    total_size += info->size;
  }
  if ((n_files > 1 || total_size > kSizeThreshold) && n_archives != n_files) return MORVEK_SENDTO_EMAIL_ASK;
  return MORVEK_SENDTO_EMAIL_SEND_DIRECTLY;
}

gchar *_morvek_sendto_email_archive_name(GList *info_list) {
  MK_RETURN_VAL_IF_FAIL(info_list != NULL, NULL);
  const MorvekVfsInfo *first = info_of(info_list);
  std::string name;
  if (!info_list->next) {
    name = first->display_name;
    // A leading dot starts no extension: ".profile" stays a name of its own.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
  } else {
    MorvekVfsPath *parent = morvek_vfs_path_get_parent(first->path);
    if (parent && !morvek_vfs_path_is_root(parent))
      name = GCharPtr(morvek_vfs_path_dup_display_name(parent)).get();
    else
      name = first->display_name;
  }
  // The archive's name must fit the file system's limit for one name, or zip cannot write it; a
  // long name is cut at a character boundary.
  constexpr size_t kMaxStem = NAME_MAX - 4;
  if (name.size() > kMaxStem) {
    const gchar *start = name.c_str();
    const gchar *cut = start + kMaxStem;
    if (g_utf8_validate(start, -1, nullptr)) {
      while (cut > start && (static_cast<guchar>(*cut) & 0xC0) == 0x80) --cut;
    }
    name.resize(static_cast<size_t>(cut - start));
  }
  return g_strconcat(name.c_str(), ".zip", nullptr);
}

gchar *_morvek_sendto_email_mailto(GList *uri_list) {
  std::string mailto = "mailto:?";
  for (GList *item = uri_list; item; item = item->next) {
    if (item != uri_list) mailto += '&';
    mailto += "attach=";
    // A file URI may hold "&" as itself, which would end the attachment early in the query, and
    // "," and "'" as themselves, which separate and quote the fields of some composers' command
    // lines; escaped, they mean the same file.
    for (const char *c = static_cast<const char *>(item->data); *c; ++c) {
      if (*c == '&')
        mailto += "%26";
      else if (*c == ',')
        mailto += "%2C";
      else if (*c == '\'')
        mailto += "%27";
      else
        mailto += *c;
    }
  }
  return g_strdup(mailto.c_str());
}

int morvek_sendto_email_main(int argc, char **argv) {
  const gchar *program = argc > 0 && argv[0] ? argv[0] : kCommandName;

  // The command runs inside the program, whose start-up has set the install folders from its own
  // file already; this call only matters when nothing has.
  extra_resource_init(extra_resource_get_program_path() ? extra_resource_get_program_path() : program,
                      EXTRA_RESOURCE_BIN_DIR);
  yorb_textdomain(GETTEXT_PACKAGE, extra_resource_get_install_dir(EXTRA_RESOURCE_LOCALE_DIR), "UTF-8");

  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, _("%s: Cannot open display\n"), program);
    return 1;
  }
  morvek_vfs_init();
  gtk_window_set_default_icon_name("internet-mail");

  int status = 0;
  GList *infos = nullptr;
  if (argc < 2) {
    fprintf(stderr, _("Usage: %s [FILES...]\n"), program);
    status = 1;
  } else {
    for (int n = 1; n < argc; ++n) {
      GError *error = nullptr;
      MorvekVfsInfo *info = read_argument(argv[n], &error);
      if (!info) {
        fprintf(stderr, _("%s: Invalid argument \"%s\": %s\n"), program, argv[n], error->message);
        g_error_free(error);
        status = 1;
        break;
      }
      infos = g_list_prepend(infos, info);
    }
    infos = g_list_reverse(infos);
    if (status == 0) send_files(infos);
  }

  morvek_vfs_info_list_free(infos);
  morvek_vfs_shutdown();
  return status;
}

void morvek_sendto_email_register(void) {
  morvek_vfs_internal_command_register(kCommandName, morvek_sendto_email_main);
}
