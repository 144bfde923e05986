// SexyUrlLabel: a label whose markup may hold hyperlinks written as <a href="...">. Links are
// drawn blue and underlined, the pointer becomes a hand over them, a left click emits
// "url_activated" with the link's address and a right click offers to open the link or copy its
// address.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define SEXY_TYPE_URL_LABEL (sexy_url_label_get_type())
#define SEXY_URL_LABEL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), SEXY_TYPE_URL_LABEL, SexyUrlLabel))
#define SEXY_URL_LABEL_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), SEXY_TYPE_URL_LABEL, SexyUrlLabelClass))
#define SEXY_IS_URL_LABEL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), SEXY_TYPE_URL_LABEL))
#define SEXY_URL_LABEL_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), SEXY_TYPE_URL_LABEL, SexyUrlLabelClass))

typedef struct _SexyUrlLabel SexyUrlLabel;
typedef struct _SexyUrlLabelClass SexyUrlLabelClass;

struct _SexyUrlLabel {
  GtkLabel __parent__;
};

struct _SexyUrlLabelClass {
  GtkLabelClass __parent__;

  void (*url_activated)(SexyUrlLabel *url_label, const gchar *url);

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
};

GType sexy_url_label_get_type(void) G_GNUC_CONST;

GtkWidget *sexy_url_label_new(void);
/* Pango markup plus <a href="address">text</a>. Markup that does not parse leaves the label
 * empty and reports the error on the standard error stream. */
void sexy_url_label_set_markup(SexyUrlLabel *url_label, const gchar *markup);

G_END_DECLS
