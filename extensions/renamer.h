// MorvekxRenamer: the abstract base of every bulk-rename operation. A renamer is the widget that
// shows the operation's settings in the bulk rename dialog; it computes the new name of one file
// on request, emits "changed" when its settings change (the previews must be computed anew), and
// loads and saves its settings as string pairs. The default load and save turn every property a
// subclass declares into a settings entry, so a subclass that keeps its settings in properties is
// remembered without code of its own.
#pragma once

#include <gtk/gtk.h>

#include "extensions/file-info.h"

G_BEGIN_DECLS

#define MORVEKX_TYPE_RENAMER (morvekx_renamer_get_type())
#define MORVEKX_RENAMER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEKX_TYPE_RENAMER, MorvekxRenamer))
#define MORVEKX_RENAMER_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), MORVEKX_TYPE_RENAMER, MorvekxRenamerClass))
#define MORVEKX_IS_RENAMER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEKX_TYPE_RENAMER))
#define MORVEKX_IS_RENAMER_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), MORVEKX_TYPE_RENAMER))
#define MORVEKX_RENAMER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEKX_TYPE_RENAMER, MorvekxRenamerClass))

typedef struct _MorvekxRenamer MorvekxRenamer;
typedef struct _MorvekxRenamerClass MorvekxRenamerClass;

struct _MorvekxRenamer {
  GtkVBox __parent__;
};

struct _MorvekxRenamerClass {
  GtkVBoxClass __parent__;

  // The new text for the part of the file's name given as text (UTF-8); idx is the file's position
  // in the dialog's list from 0. Newly allocated. Default: a copy of text.
  gchar *(*process)(MorvekxRenamer *renamer, MorvekxFileInfo *file, const gchar *text, guint idx);
  // settings maps option keys to values (strings). Defaults: one entry per property of the subclass.
  void (*load)(MorvekxRenamer *renamer, GHashTable *settings);
  void (*save)(MorvekxRenamer *renamer, GHashTable *settings);
  // A new GList of GtkAction for the dialog's context menu. Default: NULL.
  GList *(*get_actions)(MorvekxRenamer *renamer, GtkWindow *window, GList *files);

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
  void (*reserved5)(void);

  // Class closure of "changed".
  void (*changed)(MorvekxRenamer *renamer);

  void (*reserved6)(void);
  void (*reserved7)(void);
  void (*reserved8)(void);
  void (*reserved9)(void);
};

GType morvekx_renamer_get_type(void) G_GNUC_CONST;
// Lets subclasses be declared with G_DECLARE_FINAL_TYPE and G_DECLARE_DERIVABLE_TYPE.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(MorvekxRenamer, g_object_unref)

// Newly allocated; NULL when an argument is refused (text must be valid UTF-8).
gchar *morvekx_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *file, const gchar *text, guint idx);
void morvekx_renamer_load(MorvekxRenamer *renamer, GHashTable *settings);
// Inserts newly allocated keys and values: the table must free both (g_hash_table_new_full with
// g_free for each).
void morvekx_renamer_save(MorvekxRenamer *renamer, GHashTable *settings);
// A new list of actions (one reference each, caller frees), each holding a reference to the
// renamer. window may be NULL.
GList *morvekx_renamer_get_actions(MorvekxRenamer *renamer, GtkWindow *window, GList *files);
void morvekx_renamer_changed(MorvekxRenamer *renamer);

// Not copies.
const gchar *morvekx_renamer_get_help_url(MorvekxRenamer *renamer);
void morvekx_renamer_set_help_url(MorvekxRenamer *renamer, const gchar *help_url);
// The type name of the instance's class unless one was given.
const gchar *morvekx_renamer_get_name(MorvekxRenamer *renamer);
void morvekx_renamer_set_name(MorvekxRenamer *renamer, const gchar *name);

G_END_DECLS
