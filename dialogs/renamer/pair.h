// MorvekRenamerPair: one planned rename of the bulk renamer, a file and the name it is to get.
// The dialog builds the pairs from its model and hands them to the progress widget, which also
// uses them to remember the names to go back to.
#pragma once

#include <glib-object.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_RENAMER_PAIR (morvek_renamer_pair_get_type())

typedef struct _MorvekRenamerPair MorvekRenamerPair;

struct _MorvekRenamerPair {
  // One reference.
  MorvekFile *file;
  // Owned, UTF-8.
  gchar *name;
};

// Boxed "MorvekRenamerPair": copy makes a new pair of the same file and name.
GType morvek_renamer_pair_get_type(void) G_GNUC_CONST;

// A new pair holding a reference to file and a copy of name.
MorvekRenamerPair *morvek_renamer_pair_new(MorvekFile *file, const gchar *name);
// pair may be NULL.
void morvek_renamer_pair_free(MorvekRenamerPair *pair);
// A new GList of new pairs equal to those of pair_list, in the same order.
GList *morvek_renamer_pair_list_copy(GList *pair_list);
// Frees every pair of the GList and the list.
void morvek_renamer_pair_list_free(GList *pair_list);

G_END_DECLS
