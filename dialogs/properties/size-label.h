// MorvekSizeLabel: the value of the "Size:" row of the properties dialog. For a file it shows the
// exact size in bytes (with the locale's digit grouping) and, above 1024 bytes, a human-readable
// size beside it. For a folder it counts the tree in a deep-count job and shows the running
// totals, with a throbber when the count takes more than a second; a click on the throbber stops
// the count.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_SIZE_LABEL (morvek_size_label_get_type())
#define MORVEK_SIZE_LABEL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_SIZE_LABEL, MorvekSizeLabel))
#define MORVEK_IS_SIZE_LABEL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_SIZE_LABEL))

typedef struct _MorvekSizeLabel MorvekSizeLabel;
typedef struct _MorvekSizeLabelClass MorvekSizeLabelClass;

struct _MorvekSizeLabelClass {
  GtkHBoxClass __parent__;
};

GType morvek_size_label_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_size_label_new(void);

// Borrowed, or NULL.
MorvekFile *morvek_size_label_get_file(MorvekSizeLabel *size_label);
void morvek_size_label_set_file(MorvekSizeLabel *size_label, MorvekFile *file);

G_END_DECLS
