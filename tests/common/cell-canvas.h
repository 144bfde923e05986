// A realized widget for cell renderers to draw for, and a white pixmap for them to draw into, with
// what the tests read back: single pixels and the bounding box of what was drawn.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>

namespace morvek::test {

class Canvas {
 public:
  GtkWidget *window;
  GtkWidget *widget;
  GdkPixmap *pixmap;
  int width, height;

  Canvas(int w, int h) : width(w), height(h) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    widget = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), widget);
    gtk_widget_realize(widget);
    pixmap = gdk_pixmap_new(widget->window, w, h, -1);
    clear();
  }
  ~Canvas() {
    g_object_unref(pixmap);
    gtk_widget_destroy(window);
  }
  Canvas(const Canvas &) = delete;
  Canvas &operator=(const Canvas &) = delete;

  void clear() { gdk_draw_rectangle(pixmap, widget->style->white_gc, TRUE, 0, 0, width, height); }

  // Draws over whatever the canvas holds.
  void render(GtkCellRenderer *renderer, GdkRectangle area, GtkCellRendererState flags = GtkCellRendererState(0)) {
    GdkRectangle expose = {0, 0, width, height};
    gtk_cell_renderer_render(renderer, reinterpret_cast<GdkWindow *>(pixmap), widget, &area, &area, &expose, flags);
  }
  // Draws on a cleared canvas.
  void paint(GtkCellRenderer *renderer, GdkRectangle area, GtkCellRendererState flags = GtkCellRendererState(0)) {
    clear();
    render(renderer, area, flags);
  }

  // A new pixbuf (RGB, no alpha) of the whole canvas.
  GdkPixbuf *shot() { return gdk_pixbuf_get_from_drawable(nullptr, pixmap, nullptr, 0, 0, 0, 0, width, height); }

  static const guchar *pixel(GdkPixbuf *pixbuf, int x, int y) {
    return gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
  }
  // The colour at one point as 0xRRGGBB.
  guint32 at(int x, int y) {
    GdkPixbuf *pixbuf = shot();
    const guint32 rgb = rgb_of(pixel(pixbuf, x, y));
    g_object_unref(pixbuf);
    return rgb;
  }
  // The bounding box of the pixels that are not white.
  GdkRectangle drawn() {
    return box_where([](guint32 rgb) { return rgb != 0xffffff; });
  }
  // The bounding box of the pixels of one colour.
  GdkRectangle box_of(guint32 rgb) {
    return box_where([rgb](guint32 c) { return c == rgb; });
  }

 private:
  static guint32 rgb_of(const guchar *p) { return guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2]; }
  GdkRectangle box_where(const std::function<bool(guint32)> &match) {
    GdkPixbuf *pixbuf = shot();
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        if (!match(rgb_of(pixel(pixbuf, x, y)))) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    g_object_unref(pixbuf);
    if (x1 < 0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
};

}  // namespace morvek::test
