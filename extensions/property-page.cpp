/*
 * Implements a container that draws its one child inside a frame and carries a separate widget as
 * its tab label. The label widget is the only stored state: the text property is read from it when
 * it is a GtkLabel, and setting a text builds a new GtkLabel and stores that. Both properties and
 * both constructors therefore end in the label widget setter, which handles the references and the
 * notifications. Size request and allocation use the same frame calculation, so what is asked for
 * matches what is later taken off.
 */
#include "extensions/property-page.h"

#include <algorithm>
#include <new>

#include "util/gobject.h"
#include "util/check.h"
#include "widgets/compat.h"

namespace {

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_LABEL, PROP_LABEL_WIDGET };

struct MorvekxPropertyPagePrivate {
  // It is not a child of the page: GtkBin's child is the page content, and this widget can be
  // placed in another container while the page keeps its reference.
  GtkWidget *label_widget;  // one reference of the page's own, or NULL
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekxPropertyPage, morvekx_property_page, GTK_TYPE_BIN, MorvekxPropertyPagePrivate)

namespace {

MorvekxPropertyPagePrivate *priv_of(MorvekxPropertyPage *page) {
  return static_cast<MorvekxPropertyPagePrivate *>(morvekx_property_page_get_instance_private(page));
}

// GTK may run destroy more than once on the same object, so the label widget is released only
// while the field is still set, and the parent class is called each time.
void page_destroy(GtkObject *object) {
  MorvekxPropertyPagePrivate *priv = priv_of(MORVEKX_PROPERTY_PAGE(object));
  if (GtkWidget *label_widget = priv->label_widget) {
    // Cleared first, so that code reached through the destruction below finds no label widget
    // instead of a dying one.
    priv->label_widget = nullptr;
    // Destroying also takes the widget out of any container that shows it. The page's reference
    // keeps the memory valid during the call and is dropped only afterwards.
    gtk_widget_destroy(label_widget);
    g_object_unref(label_widget);
  }
  // Chaining up lets the container classes destroy the page's child.
  GTK_OBJECT_CLASS(morvekx_property_page_parent_class)->destroy(object);
}

void page_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekxPropertyPage *page = MORVEKX_PROPERTY_PAGE(object);
  switch (prop_id) {
    case PROP_LABEL:
      g_value_set_string(value, morvekx_property_page_get_label(page));
      break;
    case PROP_LABEL_WIDGET:
      g_value_set_object(value, morvekx_property_page_get_label_widget(page));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void page_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekxPropertyPage *page = MORVEKX_PROPERTY_PAGE(object);
  switch (prop_id) {
    case PROP_LABEL:
      morvekx_property_page_set_label(page, g_value_get_string(value));
      break;
    case PROP_LABEL_WIDGET:
      // The value may hold NULL, which the cast lets through and the setter takes as clearing the
      // label widget.
      morvekx_property_page_set_label_widget(page, GTK_WIDGET(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Frame around the child: the border width plus the style's thickness on each side.
void frame_of(GtkWidget *widget, gint *x, gint *y) {
  const gint border = gint(gtk_container_get_border_width(GTK_CONTAINER(widget)));
  GtkStyle *style = zub_gtk_widget_get_style(widget);
  *x = border + style->xthickness;
  *y = border + style->ythickness;
}

void page_size_request(GtkWidget *widget, GtkRequisition *requisition) {
  GtkWidget *child = gtk_bin_get_child(GTK_BIN(widget));
  // A hidden child counts as no child, so the page then asks for its frame alone.
  if (child != nullptr && zub_gtk_widget_get_visible(child)) {
    gtk_widget_size_request(child, requisition);
  } else {
    requisition->width = 0;
    requisition->height = 0;
  }
  gint fx, fy;
  frame_of(widget, &fx, &fy);
  // The frame lies on both sides, hence the doubling. With a border of 6 and a thickness of 2, fx
  // is 8, and a child 100 wide makes the page ask for 116.
  requisition->width += 2 * fx;
  requisition->height += 2 * fy;
}

void page_size_allocate(GtkWidget *widget, GtkAllocation *allocation) {
  // Recorded before the child is looked at, so that a page with no visible child still knows its
  // own area.
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget *child = gtk_bin_get_child(GTK_BIN(widget));
  if (child == nullptr || !zub_gtk_widget_get_visible(child)) return;
  gint fx, fy;
  frame_of(widget, &fx, &fy);
  // A page squeezed below its frame gives the child nothing rather than a negative size, which
  // the toolkit would reject with a warning.
  GtkAllocation child_allocation = {
      allocation->x + fx,
      allocation->y + fy,
      std::max(0, allocation->width - 2 * fx),
      std::max(0, allocation->height - 2 * fy),
  };
  // With fx at 8 and a page only 10 wide, 10 - 16 gives -6, which the clamp above turns into a
  // width of 0.
  gtk_widget_size_allocate(child, &child_allocation);
}

}  // namespace

static void morvekx_property_page_class_init(MorvekxPropertyPageClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = page_get_property;
  object_class->set_property = page_set_property;

  GTK_OBJECT_CLASS(klass)->destroy = page_destroy;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  zub_gtk_widget_class_set_size_request(widget_class, page_size_request);
  widget_class->size_allocate = page_size_allocate;

  g_object_class_install_property(object_class, PROP_LABEL,
                                  g_param_spec_string("label", "Label", "Text of the page's label", nullptr,
                                                      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, PROP_LABEL_WIDGET,
      g_param_spec_object("label-widget", "Label widget", "A widget to display in place of the usual page label",
                          GTK_TYPE_WIDGET, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void morvekx_property_page_init(MorvekxPropertyPage *) {}

// The label is set as a property during construction, so it takes the same path as a later change.
// With NULL the page starts without a label widget.
GtkWidget *morvekx_property_page_new(const gchar *label) {
  return GTK_WIDGET(g_object_new(MORVEKX_TYPE_PROPERTY_PAGE, "label", label, nullptr));
}

GtkWidget *morvekx_property_page_new_with_label_widget(GtkWidget *label_widget) {
  return GTK_WIDGET(g_object_new(MORVEKX_TYPE_PROPERTY_PAGE, "label-widget", label_widget, nullptr));
}

// clang-format off
// The expressions are written as the critical messages must name them.
const gchar *morvekx_property_page_get_label(MorvekxPropertyPage *property_page) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROPERTY_PAGE (property_page), NULL);
  GtkWidget *label_widget = priv_of(property_page)->label_widget;
  // The type check is false for NULL as well as for other widgets, so a page with a custom label
  // widget reports no text, even if that widget contains a label.
  return GTK_IS_LABEL(label_widget) ? gtk_label_get_text(GTK_LABEL(label_widget)) : nullptr;
}

void morvekx_property_page_set_label(MorvekxPropertyPage *property_page, const gchar *label) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_PROPERTY_PAGE (property_page));
  if (label == nullptr) {
    morvekx_property_page_set_label_widget(property_page, nullptr);
    return;
  }
  // A new label is made on each call, even for an unchanged text, so a pointer obtained earlier
  // from the label widget getter no longer refers to the current one.
  GtkWidget *label_widget = gtk_label_new(label);
  morvekx_property_page_set_label_widget(property_page, label_widget);
  gtk_widget_show(label_widget);
}

GtkWidget *morvekx_property_page_get_label_widget(MorvekxPropertyPage *property_page) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROPERTY_PAGE (property_page), NULL);
  return priv_of(property_page)->label_widget;
}

void morvekx_property_page_set_label_widget(MorvekxPropertyPage *property_page, GtkWidget *label_widget) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_PROPERTY_PAGE (property_page));
  // A widget already placed in a container is refused. That includes the page's current label
  // widget once it has a parent, since this check comes before the comparison below.
  MK_RETURN_IF_FAIL(label_widget == NULL || (GTK_IS_WIDGET (label_widget) && gtk_widget_get_parent (label_widget) == NULL));
  MorvekxPropertyPagePrivate *priv = priv_of(property_page);
  // Setting the same widget again must stop here: the code below releases the old reference before
  // taking the new one, which could free the widget in between. Setting NULL over NULL also ends
  // here, without notifications.
  if (priv->label_widget == label_widget) return;

  GObject *object = G_OBJECT(property_page);
  // Holds both notifications back until the thaw, when the new widget is in place.
  g_object_freeze_notify(object);
  // The old widget is released but not destroyed, unlike in the destroy handler, so it lives on if
  // something else holds a reference.
  if (priv->label_widget != nullptr) g_object_unref(priv->label_widget);
  // A newly created widget has a floating reference, which becomes the page's own; for a widget
  // already owned elsewhere this adds one.
  priv->label_widget = label_widget != nullptr ? GTK_WIDGET(g_object_ref_sink(label_widget)) : nullptr;
  // The text is derived from the label widget, so replacing the widget announces both properties.
  g_object_notify(object, "label");
  g_object_notify(object, "label-widget");
  g_object_thaw_notify(object);
}
// clang-format on
