// MorvekxPropertyPage: the base of the pages that property page providers add to the file
// properties dialog. A single-child container that also carries the page's tab label, as a text or
// as any widget used in its place; the dialog takes the label widget as the notebook tab.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define MORVEKX_TYPE_PROPERTY_PAGE (morvekx_property_page_get_type())
#define MORVEKX_PROPERTY_PAGE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEKX_TYPE_PROPERTY_PAGE, MorvekxPropertyPage))
#define MORVEKX_PROPERTY_PAGE_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEKX_TYPE_PROPERTY_PAGE, MorvekxPropertyPageClass))
#define MORVEKX_IS_PROPERTY_PAGE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEKX_TYPE_PROPERTY_PAGE))
#define MORVEKX_IS_PROPERTY_PAGE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), MORVEKX_TYPE_PROPERTY_PAGE))
#define MORVEKX_PROPERTY_PAGE_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEKX_TYPE_PROPERTY_PAGE, MorvekxPropertyPageClass))

typedef struct _MorvekxPropertyPage MorvekxPropertyPage;
typedef struct _MorvekxPropertyPageClass MorvekxPropertyPageClass;

struct _MorvekxPropertyPage {
  GtkBin __parent__;
};

struct _MorvekxPropertyPageClass {
  GtkBinClass __parent__;

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
};

GType morvekx_property_page_get_type(void) G_GNUC_CONST;
// Lets subclasses be declared with G_DECLARE_FINAL_TYPE and G_DECLARE_DERIVABLE_TYPE.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(MorvekxPropertyPage, g_object_unref)

GtkWidget *morvekx_property_page_new(const gchar *label);
GtkWidget *morvekx_property_page_new_with_label_widget(GtkWidget *label_widget);

// The label widget's text when it is a GtkLabel, else NULL; not a copy.
const gchar *morvekx_property_page_get_label(MorvekxPropertyPage *property_page);
// A new GtkLabel with the text becomes the (shown) label widget; NULL clears the label widget.
void morvekx_property_page_set_label(MorvekxPropertyPage *property_page, const gchar *label);

// Borrowed, or NULL.
GtkWidget *morvekx_property_page_get_label_widget(MorvekxPropertyPage *property_page);
// label_widget must be NULL or a widget without a parent. The page takes its own reference (sinking
// a floating one) and destroys the label widget when the page is destroyed.
void morvekx_property_page_set_label_widget(MorvekxPropertyPage *property_page, GtkWidget *label_widget);

G_END_DECLS
