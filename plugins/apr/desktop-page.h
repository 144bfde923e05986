// MorvekAprDesktopPage: the property page of a desktop entry file (a launcher or a link). It shows
// the entry's description, command or URL, comment and launch options, and writes each edited field
// back into the file.
#pragma once

#include "plugins/apr/abstract-page.h"

G_BEGIN_DECLS

#define MORVEK_APR_TYPE_DESKTOP_PAGE (morvek_apr_desktop_page_get_type())
#define MORVEK_APR_DESKTOP_PAGE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_APR_TYPE_DESKTOP_PAGE, MorvekAprDesktopPage))
#define MORVEK_APR_IS_DESKTOP_PAGE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_APR_TYPE_DESKTOP_PAGE))

typedef struct _MorvekAprDesktopPage MorvekAprDesktopPage;
typedef struct _MorvekAprDesktopPageClass MorvekAprDesktopPageClass;

struct _MorvekAprDesktopPageClass {
  MorvekAprAbstractPageClass __parent__;
};

struct _MorvekAprDesktopPage {
  MorvekAprAbstractPage __parent__;

  GtkWidget *description_entry;
  GtkWidget *command_entry;
  GtkWidget *url_entry;
  GtkWidget *comment_entry;
  GtkWidget *snotify_button;
  GtkWidget *terminal_button;

  // The values last read from or written to the file, so that an update leaves alone an entry
  // whose key did not change (and the text being typed in it).
  gchar *description_text;
  gchar *command_text;
  gchar *url_text;
  gchar *comment_text;
};

GType morvek_apr_desktop_page_get_type(void) G_GNUC_CONST;
void morvek_apr_desktop_page_register_type(MorvekxProviderPlugin *plugin);

G_END_DECLS
