// ZubIconChooserModel: a flat list of every icon of one icon theme with its theme context, shared
// per theme and refilled when the theme changes. The icon chooser dialog browses it.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZUB_TYPE_ICON_CHOOSER_MODEL (zub_icon_chooser_model_get_type())
#define ZUB_ICON_CHOOSER_MODEL(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_ICON_CHOOSER_MODEL, ZubIconChooserModel))
#define ZUB_IS_ICON_CHOOSER_MODEL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_ICON_CHOOSER_MODEL))

typedef struct _ZubIconChooserModel ZubIconChooserModel;
typedef struct _ZubIconChooserModelClass ZubIconChooserModelClass;

typedef enum {
  ZUB_ICON_CHOOSER_MODEL_COLUMN_CONTEXT,      /* guint, an index of the context table */
  ZUB_ICON_CHOOSER_MODEL_COLUMN_ICON_NAME,    /* string */
  ZUB_ICON_CHOOSER_MODEL_COLUMN_DISPLAY_NAME, /* string */
  ZUB_ICON_CHOOSER_MODEL_N_COLUMNS,
} ZubIconChooserModelColumn;

/* The theme contexts by index; OTHER stands for every context not listed. */
typedef enum {
  ZUB_ICON_CHOOSER_CONTEXT_ACTIONS,
  ZUB_ICON_CHOOSER_CONTEXT_ANIMATIONS,
  ZUB_ICON_CHOOSER_CONTEXT_APPLICATIONS,
  ZUB_ICON_CHOOSER_CONTEXT_CATEGORIES,
  ZUB_ICON_CHOOSER_CONTEXT_DEVICES,
  ZUB_ICON_CHOOSER_CONTEXT_EMBLEMS,
  ZUB_ICON_CHOOSER_CONTEXT_EMOTES,
  ZUB_ICON_CHOOSER_CONTEXT_INTERNATIONAL,
  ZUB_ICON_CHOOSER_CONTEXT_MIME_TYPES,
  ZUB_ICON_CHOOSER_CONTEXT_PLACES,
  ZUB_ICON_CHOOSER_CONTEXT_STATUS,
  ZUB_ICON_CHOOSER_CONTEXT_OTHER,
  ZUB_ICON_CHOOSER_N_CONTEXTS,
} ZubIconChooserContext;

GType zub_icon_chooser_model_get_type(void) G_GNUC_CONST;

/* A new reference to the theme's shared model. */
ZubIconChooserModel *zub_icon_chooser_model_get_for_icon_theme(GtkIconTheme *icon_theme);
/* A new reference to the shared model of the icon theme of the widget's screen. */
ZubIconChooserModel *zub_icon_chooser_model_get_for_widget(GtkWidget *widget);
/* TRUE and iter set when an icon has exactly that name (the first in list order). */
gboolean zub_icon_chooser_model_get_iter_for_icon_name(ZubIconChooserModel *model, GtkTreeIter *iter,
                                                       const gchar *icon_name);

G_END_DECLS
