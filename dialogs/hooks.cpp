/*
 * Keeps the one static table through which dialogs reach the window layer, and points the
 * browser's two open-with seams at the chooser dialog. The file seam passes its open flag through,
 * while the launcher seam fixes it to TRUE.
 */
#include "dialogs/hooks.h"

#include "browser/file.h"
#include "browser/launcher.h"
#include "dialogs/open-with/open-with-dialog.h"

namespace {

MorvekDialogsHooks hooks;

void file_open_with(MorvekFile *file, gpointer parent, gboolean open) {
  morvek_show_chooser_dialog(parent, file, open);
}

void launcher_open_with(MorvekFile *file, GtkWidget *parent) { morvek_show_chooser_dialog(parent, file, TRUE); }

}  // namespace

MorvekDialogsHooks *morvek_dialogs_hooks(void) { return &hooks; }

void morvek_dialogs_register_browser_hooks(void) {
  _morvek_file_set_open_with_func(file_open_with);
  _morvek_launcher_set_open_with_func(launcher_open_with);
}

void _morvek_dialogs_take_window(GtkWindow *window) {
  if (hooks.take_window) hooks.take_window(window);
}
