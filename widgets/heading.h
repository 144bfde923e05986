// YorbHeading: the band across the top of a dialog with an icon, a large bold title and an
// optional subtitle, drawn on the background colour that the theme gives text entries.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define YORB_TYPE_HEADING (yorb_heading_get_type())
#define YORB_HEADING(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), YORB_TYPE_HEADING, YorbHeading))
#define YORB_IS_HEADING(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), YORB_TYPE_HEADING))

typedef struct _YorbHeading YorbHeading;
typedef struct _YorbHeadingClass YorbHeadingClass;

struct _YorbHeading {
  GtkWidget __parent__;
};
struct _YorbHeadingClass {
  GtkWidgetClass __parent__;
};

GType yorb_heading_get_type(void) G_GNUC_CONST;

GtkWidget *yorb_heading_new(void);

/* The explicit icon wins over the icon name. */
GdkPixbuf *yorb_heading_get_icon(YorbHeading *heading);
void yorb_heading_set_icon(YorbHeading *heading, GdkPixbuf *icon);
const gchar *yorb_heading_get_icon_name(YorbHeading *heading);
void yorb_heading_set_icon_name(YorbHeading *heading, const gchar *icon_name);
const gchar *yorb_heading_get_subtitle(YorbHeading *heading);
void yorb_heading_set_subtitle(YorbHeading *heading, const gchar *subtitle);
const gchar *yorb_heading_get_title(YorbHeading *heading);
void yorb_heading_set_title(YorbHeading *heading, const gchar *title);

G_END_DECLS
