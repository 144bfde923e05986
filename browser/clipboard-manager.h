// MorvekClipboardManager: the files on a display's CLIPBOARD selection. It offers copied or cut
// files to other programs (as "x-special/gnome-copied-files" and as plain text), follows whoever
// owns the clipboard to tell whether there is something to paste, and pastes by starting a copy,
// move or link job into a folder. One manager per display.
//
// Threads: main thread only; the clipboard's answers arrive in the main loop.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"
#include "vfs/path.h"

G_BEGIN_DECLS

typedef struct _MorvekClipboardManager MorvekClipboardManager;
typedef struct _MorvekClipboardManagerClass MorvekClipboardManagerClass;

#define MORVEK_TYPE_CLIPBOARD_MANAGER (morvek_clipboard_manager_get_type())
#define MORVEK_CLIPBOARD_MANAGER(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_CLIPBOARD_MANAGER, MorvekClipboardManager))
#define MORVEK_IS_CLIPBOARD_MANAGER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_CLIPBOARD_MANAGER))

GType morvek_clipboard_manager_get_type(void) G_GNUC_CONST;
G_DEFINE_AUTOPTR_CLEANUP_FUNC(MorvekClipboardManager, g_object_unref)

// New reference: the manager of the display's CLIPBOARD selection, made on first use.
MorvekClipboardManager *morvek_clipboard_manager_get_for_display(GdkDisplay *display);

// "can-paste": the clipboard currently offers "x-special/gnome-copied-files".
gboolean morvek_clipboard_manager_get_can_paste(MorvekClipboardManager *manager);

// Put the files (a GList of MorvekFile, borrowed) on the clipboard for a later copy or move.
void morvek_clipboard_manager_copy_files(MorvekClipboardManager *manager, GList *files);
void morvek_clipboard_manager_cut_files(MorvekClipboardManager *manager, GList *files);

// TRUE when the clipboard holds this manager's cut files and file is among them.
gboolean morvek_clipboard_manager_has_cutted_file(MorvekClipboardManager *manager, const MorvekFile *file);

// Asks the clipboard for its files and, when they arrive, copies or moves them (as they were copied
// or cut), or with link links them, into target_path. widget (may be NULL) parents the dialogs;
// new_files_closure (may be NULL) becomes the job's "new-files" handler.
void morvek_clipboard_manager_paste_files(MorvekClipboardManager *manager, MorvekVfsPath *target_path,
                                          GtkWidget *widget, GClosure *new_files_closure, gboolean link);

// Whether the file is cut on the clipboard of the widget's display (what the icon renderer asks).
gboolean morvek_clipboard_manager_widget_has_cutted_file(GtkWidget *widget, MorvekFile *file);

G_END_DECLS
