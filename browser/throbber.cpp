/*
 * Draws a small animation from a sheet of equal square frames. Class initialisation paints a
 * built-in sheet and registers it with the icon theme, and realizing a widget loads whichever
 * sheet the theme then offers. Switching the animation on starts a timer that advances a counter
 * and queues a redraw; the expose handler turns that counter into a frame and paints just that
 * part of the sheet. Switching it off leaves the timer to end itself on its next tick, and its
 * destroy notify returns the counter to rest.
 */
#include "browser/throbber.h"

#include <algorithm>
#include <cmath>

#include "util/check.h"

namespace {

constexpr gint kFrameSize = 16;
constexpr gint kColumns = 8;
constexpr gint kRows = 4;
// In milliseconds, so about 40 frames a second.
constexpr guint kInterval = 25;
// A larger number is a lower priority in GLib: under load the animation yields to input and
// redrawing.
constexpr gint kPriority = 300;
constexpr const char *kIconName = "process-working";

// The program's own frame sheet: eight dots on a ring. Frame 0, the resting image, shows them all
// faint; frames 1 to 31 carry a bright head with a fading tail once round the ring.
GdkPixbuf *draw_sheet() {
  GdkPixbuf *sheet = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kColumns * kFrameSize, kRows * kFrameSize);
  // A new pixbuf holds arbitrary bytes; this makes the sheet fully transparent.
  gdk_pixbuf_fill(sheet, 0);
  const gint stride = gdk_pixbuf_get_rowstride(sheet);
  guchar *pixels = gdk_pixbuf_get_pixels(sheet);
  constexpr int kDots = 8;
  // Pixels count from 0 to 15, hence the centre at 7.5. A dot reaches 5.0 + 1.9 + 0.5 = 7.4 from
  // there, so it stays inside its own frame.
  constexpr double kRing = 5.0, kRadius = 1.9, kCentre = (kFrameSize - 1) / 2.0;
  constexpr int kFrames = kColumns * kRows;
  for (int frame = 0; frame < kFrames; ++frame) {
    // Frame 10 lies in column 2, row 1, and so starts at pixel 32, 16.
    const int x0 = (frame % kColumns) * kFrameSize, y0 = (frame / kColumns) * kFrameSize;
    // The head goes round the ring once over the 31 moving frames.
    const double head = frame == 0 ? -1.0 : (frame - 1) * kDots / double(kFrames - 1);
    for (int dot = 0; dot < kDots; ++dot) {
      double strength = 0.3;
      if (frame != 0) {
        // How many dots this one lies behind the head, counted round the ring. Adding kDots keeps
        // the value positive: with the head at 1, dot 3 is 1 - 3 + 8 = 6 behind.
        double behind = std::fmod(head - dot + kDots, double(kDots));
        // One dot behind gives 0.8; from 3.75 dots on, the floor of 0.25 holds.
        strength = std::max(0.25, 1.0 - behind / 5.0);
      }
      // The quarter turn puts dot 0 at the top; as y grows downwards, the dots follow clockwise.
      const double angle = dot * 2.0 * M_PI / kDots - M_PI / 2.0;
      const double cx = kCentre + kRing * std::cos(angle), cy = kCentre + kRing * std::sin(angle);
      for (int y = 0; y < kFrameSize; ++y)
        for (int x = 0; x < kFrameSize; ++x) {
          const double d = std::hypot(x - cx, y - cy);
          // Smooths the edge over one pixel: full up to 1.4 from the dot's centre, half at 1.9 and
          // nothing from 2.4.
          const double coverage = std::clamp(kRadius + 0.5 - d, 0.0, 1.0);
          if (coverage <= 0.0) continue;
          guchar *p = pixels + (y0 + y) * stride + (x0 + x) * 4;
          const auto alpha = guchar(std::lround(255.0 * coverage * strength));
          p[0] = p[1] = p[2] = 0x40;
          // The soft edges of neighbouring dots overlap; the stronger one wins, so the order of
          // drawing does not matter.
          p[3] = std::max(p[3], alpha);
        }
    }
  }
  return sheet;
}

}  // namespace

struct _MorvekThrobber {
  GtkWidget __parent__;
  // Loaded while realized, from whatever the screen's icon theme gives for the name.
  GdkPixbuf *sheet;
  // The wanted state. The timer may outlive a switch to FALSE by up to one tick.
  gboolean animated;
  // Counts ticks without a limit of its own; morvek_throbber_get_frame reduces it to a frame.
  guint index;
  // The frame timer, -1 when none runs.
  gint timer_id;
};

struct _MorvekThrobberClass {
  GtkWidgetClass __parent__;
};

enum { PROP_0, PROP_ANIMATED };

G_DEFINE_TYPE(MorvekThrobber, morvek_throbber, GTK_TYPE_WIDGET)

namespace {

gboolean throbber_tick(gpointer data) {
  MorvekThrobber *throbber = MORVEK_THROBBER(data);
  ++throbber->index;
  gtk_widget_queue_draw(GTK_WIDGET(throbber));
  // FALSE ends the timer. The redraw queued above then happens after the destroy notify has reset
  // the index, and so shows the resting frame.
  return throbber->animated;
}

void throbber_tick_destroy(gpointer data) {
  MorvekThrobber *throbber = MORVEK_THROBBER(data);
  // Reached when the tick returns FALSE as well as through g_source_remove, so both ways out leave
  // the throbber at rest.
  throbber->index = 0;
  throbber->timer_id = -1;
}

void throbber_dispose(GObject *object) {
  MorvekThrobber *throbber = MORVEK_THROBBER(object);
  // Dispose may run more than once; the destroy notify sets the id to -1, which makes a second
  // pass skip this.
  if (throbber->timer_id >= 0) g_source_remove(guint(throbber->timer_id));
  G_OBJECT_CLASS(morvek_throbber_parent_class)->dispose(object);
}

void throbber_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekThrobber *throbber = MORVEK_THROBBER(object);
  switch (prop_id) {
    case PROP_ANIMATED:
      g_value_set_boolean(value, throbber->animated);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void throbber_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_ANIMATED:
      morvek_throbber_set_animated(MORVEK_THROBBER(object), g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void throbber_realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(morvek_throbber_parent_class)->realize(widget);
  MorvekThrobber *throbber = MORVEK_THROBBER(widget);
  GtkIconTheme *icon_theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget));
  // Null when loading fails, in which case the expose handler draws nothing. The built-in flag is
  // what lets the sheet from class initialisation be found.
  throbber->sheet =
      gtk_icon_theme_load_icon(icon_theme, kIconName, kFrameSize,
                               GtkIconLookupFlags(GTK_ICON_LOOKUP_NO_SVG | GTK_ICON_LOOKUP_USE_BUILTIN), nullptr);
}

void throbber_unrealize(GtkWidget *widget) {
  MorvekThrobber *throbber = MORVEK_THROBBER(widget);
  // Loaded again on the next realize, which may be on another screen with another theme.
  g_clear_object(&throbber->sheet);
  GTK_WIDGET_CLASS(morvek_throbber_parent_class)->unrealize(widget);
}

void throbber_size_request(GtkWidget *, GtkRequisition *requisition) {
  requisition->width = kFrameSize;
  requisition->height = kFrameSize;
}

gboolean throbber_expose_event(GtkWidget *widget, GdkEventExpose *event) {
  MorvekThrobber *throbber = MORVEK_THROBBER(widget);
  if (throbber->sheet == nullptr) return FALSE;
  const gint columns = gdk_pixbuf_get_width(throbber->sheet) / kFrameSize;
  const gint rows = gdk_pixbuf_get_height(throbber->sheet) / kFrameSize;
  // A sheet smaller than one frame would otherwise lead to a division by zero below.
  if (columns == 0 || rows == 0) return FALSE;

  const guint frame = morvek_throbber_get_frame(throbber);
  const gint column = gint(frame % guint(columns)), row = gint(frame / guint(columns));
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);

  cairo_t *cr = gdk_cairo_create(gtk_widget_get_window(widget));
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  // The second clip narrows the first to one frame; without it the neighbouring frames would show
  // too.
  cairo_rectangle(cr, allocation.x, allocation.y, kFrameSize, kFrameSize);
  cairo_clip(cr);
  // Shifts the whole sheet so that the chosen frame lands on the allocation: for column 2, row 1
  // it starts 32 pixels to the left and 16 above.
  gdk_cairo_set_source_pixbuf(cr, throbber->sheet, allocation.x - column * kFrameSize, allocation.y - row * kFrameSize);
  cairo_paint(cr);
  cairo_destroy(cr);
  return FALSE;
}

}  // namespace

static void morvek_throbber_class_init(MorvekThrobberClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = throbber_dispose;
  gobject_class->get_property = throbber_get_property;
  gobject_class->set_property = throbber_set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = throbber_realize;
  widget_class->unrealize = throbber_unrealize;
  widget_class->size_request = throbber_size_request;
  widget_class->expose_event = throbber_expose_event;

  g_object_class_install_property(gobject_class, PROP_ANIMATED,
                                  g_param_spec_boolean("animated", "animated", "animated", FALSE,
                                                       GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  // A theme that has its own sheet under this name wins; the built-in one is there for all others.
  GdkPixbuf *sheet = draw_sheet();
  gtk_icon_theme_add_builtin_icon(kIconName, kFrameSize, sheet);
  g_object_unref(sheet);
}

static void morvek_throbber_init(MorvekThrobber *throbber) {
  // The widget paints on its parent's window, which is why the expose handler adds the
  // allocation's position.
  gtk_widget_set_has_window(GTK_WIDGET(throbber), FALSE);
  // 0 would pass for a running timer, and the animation would never start.
  throbber->timer_id = -1;
}

GtkWidget *morvek_throbber_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_THROBBER, nullptr)); }

gboolean morvek_throbber_get_animated(MorvekThrobber *throbber) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_THROBBER(throbber), FALSE);
  return throbber->animated;
}

void morvek_throbber_set_animated(MorvekThrobber *throbber, gboolean animated) {
  MK_RETURN_IF_FAIL(MORVEK_IS_THROBBER(throbber));
  // Turns any non-zero value into 1, so that the comparison below is reliable.
  animated = !!animated;
  if (throbber->animated == animated) return;
  throbber->animated = animated;
  // A running timer notices the change on its next tick, so it is only ever started here.
  if (animated && throbber->timer_id < 0)
    throbber->timer_id = gint(g_timeout_add_full(kPriority, kInterval, throbber_tick, throbber, throbber_tick_destroy));
  // Shows the first moving frame at once instead of after the first tick.
  gtk_widget_queue_draw(GTK_WIDGET(throbber));
  g_object_notify(G_OBJECT(throbber), "animated");
}

guint morvek_throbber_get_frame(MorvekThrobber *throbber) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_THROBBER(throbber), 0);
  guint frames = kColumns * kRows;
  if (throbber->sheet != nullptr) {
    const guint columns = guint(gdk_pixbuf_get_width(throbber->sheet) / kFrameSize);
    const guint rows = guint(gdk_pixbuf_get_height(throbber->sheet) / kFrameSize);
    // A sheet without a full frame keeps the default count, which avoids a modulo by zero.
    if (columns * rows > 0) frames = columns * rows;
  }
  // With 32 frames, index 33 gives frame 1; index 32 gives 0, which a running timer turns into 1.
  const guint frame = throbber->index % frames;
  // Frame 0 is the resting image; a running throbber never shows it.
  return frame == 0 && throbber->timer_id >= 0 ? 1 : frame;
}
