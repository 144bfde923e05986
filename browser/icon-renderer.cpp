/*
 * Draws file and volume icons inside GTK cells, through two cell renderers of which the second
 * derives from the first. Setting the size property works out a box; that box answers GTK's size
 * requests and bounds the icons asked of the icon factory. A render pass loads an icon, shrinks it
 * to the cell, centres it, tints copies of it to show state, and paints just the part that was
 * exposed, with emblems on top. The pixbuf helpers hand one reference along from step to step, so
 * each early return has to release what it still holds. The shortcuts renderer takes over drawing
 * once a volume is set and otherwise falls back to the file drawing.
 */
#include "browser/icon-renderer.h"

#include "browser/clipboard-manager.h"

#include <new>

#include "browser/icon-factory.h"
#include "widgets/compat.h"
#include "widgets/pixbuf.h"

#include "util/gobject.h"

namespace {

enum {
  PROP_0,
  PROP_DROP_FILE,
  PROP_FILE,
  PROP_EMBLEMS,
  PROP_FOLLOW_STATE,
  PROP_SIZE,
};

// These ids may overlap those of the parent class: GObject passes a property to the class that
// installed it, so the two sets of handlers never see each other's numbers.
enum {
  PROP_SHORTCUTS_0,
  PROP_VOLUME,
};

// Both file pointers are owned references and may be NULL. The box fields derive from size, so
// change size through set_size() to keep them in step.
struct MorvekIconRendererPrivate {
  MorvekFile *drop_file;
  MorvekFile *file;
  gboolean emblems;
  // When FALSE, neither selection nor prelight alters the icon, which also means a drop target is
  // not brightened.
  gboolean follow_state;
  gint size;
  gint box_width;
  gint box_height;
};

// An owned reference; NULL makes the renderer behave like its parent class.
struct MorvekShortcutsIconRendererPrivate {
  MorvekVfsVolume *volume;
};

// Tests put a stand-in here; the program asks the clipboard of the widget's display.
MorvekIconRendererIsCutFunc is_cut_func = morvek_clipboard_manager_widget_has_cutted_file;

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekIconRenderer, morvek_icon_renderer, GTK_TYPE_CELL_RENDERER, MorvekIconRendererPrivate)
MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekShortcutsIconRenderer, morvek_shortcuts_icon_renderer, MORVEK_TYPE_ICON_RENDERER, MorvekShortcutsIconRendererPrivate)

namespace {

MorvekIconRendererPrivate *priv_of(gpointer renderer) {
  return static_cast<MorvekIconRendererPrivate *>(
      morvek_icon_renderer_get_instance_private(MORVEK_ICON_RENDERER(renderer)));
}

MorvekShortcutsIconRendererPrivate *shortcuts_priv_of(gpointer renderer) {
  return static_cast<MorvekShortcutsIconRendererPrivate *>(
      morvek_shortcuts_icon_renderer_get_instance_private(MORVEK_SHORTCUTS_ICON_RENDERER(renderer)));
}

// Takes the enum value as a pixel count. Below 128 the box is square, so 48 gives 48 x 48; 128
// gives 160 x 120, and 256 gives 256 x 192.
void set_size(MorvekIconRendererPrivate *priv, gint size) {
  priv->size = size;
  if (size < 128) {
    priv->box_width = priv->box_height = size;
  } else {
    // Thumbnails are mostly landscape photographs: a 4:3 box wastes less room.
    priv->box_width = size == 128 ? 160 : size;
    priv->box_height = priv->box_width * 3 / 4;
  }
}

// Swaps an owned reference, with NULL clearing the slot. The equality test matters because the old
// file is released before the new one is referenced: without it, setting the same file again could
// drop its last reference first.
void replace_file(MorvekFile **slot, MorvekFile *file) {
  if (*slot == file) return;
  if (*slot != nullptr) g_object_unref(*slot);
  *slot = file != nullptr ? MORVEK_FILE(g_object_ref(file)) : nullptr;
}

// Takes the reference on icon and returns the replacement's.
GdkPixbuf *replace(GdkPixbuf *icon, GdkPixbuf *replacement) {
  // The replacement is an argument, so it has already been made from icon by the time icon is
  // released here.
  g_object_unref(icon);
  return replacement;
}

// Paints the overlap of area and expose_area, and nothing when they don't meet. The source offset
// is the distance from the icon's corner to the overlap: with the icon at x 10 and the exposure
// starting at x 14, drawing starts at pixel column 4 of the pixbuf.
void draw_clipped(GdkWindow *window, GdkPixbuf *pixbuf, const GdkRectangle &area, GdkRectangle *expose_area) {
  GdkRectangle draw_area;
  if (gdk_rectangle_intersect(expose_area, &area, &draw_area))
    zub_gdk_draw_pixbuf(window, pixbuf, draw_area.x - area.x, draw_area.y - area.y, draw_area.x, draw_area.y,
                        draw_area.width, draw_area.height);
}

// Odd leftovers round towards the top left: a 48 pixel icon in a 53 pixel cell sits 2 pixels in.
// Callers run fit_cell() first, so the offsets don't go negative.
GdkRectangle centred(GdkPixbuf *icon, const GdkRectangle *cell_area) {
  GdkRectangle area;
  area.width = gdk_pixbuf_get_width(icon);
  area.height = gdk_pixbuf_get_height(icon);
  area.x = cell_area->x + (cell_area->width - area.width) / 2;
  area.y = cell_area->y + (cell_area->height - area.height) / 2;
  return area;
}

// Consumes the reference on icon and returns one to use in its place, which is the same pixbuf
// when it already fits both ways.
GdkPixbuf *fit_cell(GdkPixbuf *icon, const GdkRectangle *cell_area) {
  if (gdk_pixbuf_get_width(icon) > cell_area->width || gdk_pixbuf_get_height(icon) > cell_area->height)
    return replace(icon, zub_gdk_pixbuf_scale_down(icon, TRUE, cell_area->width, cell_area->height));
  return icon;
}

void icon_get_size(GtkCellRenderer *renderer, GtkWidget *widget, GdkRectangle *cell_area, gint *x_offset,
                   gint *y_offset, gint *width, gint *height) {
  MorvekIconRendererPrivate *priv = priv_of(renderer);
  const gint xpad = zub_gtk_cell_renderer_get_xpad(renderer), ypad = zub_gtk_cell_renderer_get_ypad(renderer);
  if (cell_area != nullptr) {
    gfloat xalign = zub_gtk_cell_renderer_get_xalign(renderer);
    // Alignment is mirrored for right-to-left text, so 0.0 becomes 1.0 and the icon moves to the
    // other edge.
    if (gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL) xalign = 1.0f - xalign;
    const gfloat yalign = zub_gtk_cell_renderer_get_yalign(renderer);
    // In a cell narrower than the box the difference is negative; clamping it to 0 pins the icon
    // to the padding instead of pushing it out of the cell.
    if (x_offset != nullptr) *x_offset = MAX(gint(xalign * gfloat(cell_area->width - priv->box_width)), 0) + xpad;
    if (y_offset != nullptr) *y_offset = MAX(gint(yalign * gfloat(cell_area->height - priv->box_height)), 0) + ypad;
  } else {
    if (x_offset != nullptr) *x_offset = 0;
    if (y_offset != nullptr) *y_offset = 0;
  }
  // The requested size is the box, not the loaded icon, so rows keep their size whatever shape the
  // icon or thumbnail has.
  if (width != nullptr) *width = priv->box_width + 2 * xpad;
  if (height != nullptr) *height = priv->box_height + 2 * ypad;
}

// Places emblems on the corners of the icon in the order bottom right, bottom left, top left, top
// right. It needs the final icon_area, after shrinking and centring.
void draw_emblems(MorvekIconRendererPrivate *priv, MorvekIconFactory *factory, GdkWindow *window,
                  const GdkRectangle &icon_area, GdkRectangle *cell_area, GdkRectangle *expose_area) {
  GList *names = morvek_file_get_emblem_names(priv->file);
  // Boxes under 48 pixels wide get just the two bottom corners.
  const gint max_emblems = priv->box_width < 48 ? 2 : 4;
  const gint limit = _morvek_icon_renderer_emblem_limit(priv->box_width);
  gint n = 0;
  for (GList *lp = names; lp != nullptr && n < max_emblems; lp = lp->next) {
    GdkPixbuf *emblem = morvek_icon_factory_load_icon_at_size(factory, static_cast<const gchar *>(lp->data),
                                                              priv->box_width, priv->box_height, FALSE);
    // n counts emblems drawn, not names read, so a name without an icon leaves no empty corner and
    // the next name takes its place.
    if (emblem == nullptr) continue;
    if (MAX(gdk_pixbuf_get_width(emblem), gdk_pixbuf_get_height(emblem)) > limit)
      emblem = replace(emblem, zub_gdk_pixbuf_scale_ratio(emblem, limit));
    GdkRectangle area;
    area.width = gdk_pixbuf_get_width(emblem);
    area.height = gdk_pixbuf_get_height(emblem);
    const bool right = n == 0 || n == 3, bottom = n == 0 || n == 1;
    // Each emblem is centred on its corner and then pushed back inside the cell. For an icon at x
    // 4 and 48 wide, a 32 pixel emblem on the right starts at 4 + 48 - 16 = 36; in a cell spanning
    // 0 to 56 it is moved to 56 - 32 = 24.
    area.x = (right ? icon_area.x + icon_area.width : icon_area.x) - area.width / 2;
    area.y = (bottom ? icon_area.y + icon_area.height : icon_area.y) - area.height / 2;
    area.x = right ? MIN(area.x, cell_area->x + cell_area->width - area.width) : MAX(area.x, cell_area->x);
    area.y = bottom ? MIN(area.y, cell_area->y + cell_area->height - area.height) : MAX(area.y, cell_area->y);
    draw_clipped(window, emblem, area, expose_area);
    g_object_unref(emblem);
    ++n;
  }
  // Frees the list links alone; the name strings are not released here.
  g_list_free(names);
}

void icon_render(GtkCellRenderer *renderer, GdkWindow *window, GtkWidget *widget, GdkRectangle *background_area,
                 GdkRectangle *cell_area, GdkRectangle *expose_area, GtkCellRendererState flags) {
  MorvekIconRendererPrivate *priv = priv_of(renderer);
  if (priv->file == nullptr) return;

  // The window size feeds nothing but the queue limit. With no window at all it stays 0 x 0 and
  // the limit falls to its minimum.
  GdkWindow *parent_window = gtk_widget_get_parent_window(widget);
  if (parent_window == nullptr) parent_window = zub_gtk_widget_get_window(widget);
  gint window_width = 0, window_height = 0;
  if (parent_window != nullptr) zub_gdk_drawable_get_size(GDK_DRAWABLE(parent_window), &window_width, &window_height);
  const gint queue_limit =
      _morvek_icon_renderer_queue_limit(window_width, window_height, background_area->width, background_area->height);

  MorvekFileIconState icon_state = MORVEK_FILE_ICON_STATE_DEFAULT;
  // Being the drop target wins over being expanded. file is known to be non-NULL here, so an unset
  // drop_file can't match.
  if (priv->file == priv->drop_file)
    icon_state = MORVEK_FILE_ICON_STATE_DROP;
  else if (zub_gtk_cell_renderer_get_is_expanded(renderer))
    icon_state = MORVEK_FILE_ICON_STATE_OPEN;

  MorvekIconFactory *factory =
      morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget)));
  GdkPixbuf *icon = morvek_icon_factory_load_file_icon_at_size(factory, priv->file, icon_state, priv->box_width,
                                                               priv->box_height, queue_limit);
  if (icon == nullptr) {
    g_object_unref(factory);
    return;
  }
  // Lets a drop target take the prelight path below even when the pointer state didn't ask for it;
  // flags is a local copy.
  if (icon_state == MORVEK_FILE_ICON_STATE_DROP) flags = GtkCellRendererState(flags | GTK_CELL_RENDERER_PRELIT);

  // The area is fixed before any effect is applied, because both the icon and the emblems are
  // placed by it.
  icon = fit_cell(icon, cell_area);
  const GdkRectangle icon_area = centred(icon, cell_area);
  GdkRectangle draw_area;
  // The effects each build a new pixbuf, so they are skipped when no part of the icon is exposed.
  if (gdk_rectangle_intersect(expose_area, &icon_area, &draw_area)) {
    // The cut test comes first, so a hidden file that has also been cut gets 50 rather than 75,
    // and the two never add up. A NULL function turns the cut test off.
    if (is_cut_func != nullptr && is_cut_func(widget, priv->file))
      icon = replace(icon, zub_gdk_pixbuf_lucent(icon, 50));
    else if (morvek_file_is_hidden(priv->file))
      icon = replace(icon, zub_gdk_pixbuf_lucent(icon, 75));

    GtkStyle *style = zub_gtk_widget_get_style(widget);
    if (priv->follow_state) {
      if ((flags & GTK_CELL_RENDERER_SELECTED) != 0) {
        // A selected icon takes a different style colour when its widget lacks the focus, since
        // GTK paints the row behind it differently too.
        const GtkStateType state = zub_gtk_widget_has_focus(widget) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE;
        icon = replace(icon, zub_gdk_pixbuf_colorize(icon, &style->base[state]));
      }
      if ((flags & GTK_CELL_RENDERER_PRELIT) != 0) icon = replace(icon, zub_gdk_pixbuf_brighten(icon));
    }
    if (!zub_gtk_widget_is_sensitive(widget) || !zub_gtk_cell_renderer_get_sensitive(renderer)) {
      GtkIconSource *source = gtk_icon_source_new();
      gtk_icon_source_set_pixbuf(source, icon);
      // Stops GTK from treating the pixbuf as scalable. The state stays wildcarded, which is what
      // makes the style apply its insensitive look to it.
      gtk_icon_source_set_size_wildcarded(source, FALSE);
      icon = replace(icon, gtk_style_render_icon(style, source, gtk_widget_get_direction(widget), GTK_STATE_INSENSITIVE,
                                                 GtkIconSize(-1), widget, "gtkcellrendererpixbuf"));
      gtk_icon_source_free(source);
    }
    draw_clipped(window, icon, icon_area, expose_area);
  }

  // Outside the exposure test on purpose: emblems overhang the icon's corners and can be exposed
  // when the icon itself is not.
  if (priv->emblems) draw_emblems(priv, factory, window, icon_area, cell_area, expose_area);
  g_object_unref(icon);
  g_object_unref(factory);
}

void icon_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekIconRendererPrivate *priv = priv_of(object);
  switch (prop_id) {
    case PROP_DROP_FILE:
      g_value_set_object(value, priv->drop_file);
      break;
    case PROP_FILE:
      g_value_set_object(value, priv->file);
      break;
    case PROP_EMBLEMS:
      g_value_set_boolean(value, priv->emblems);
      break;
    case PROP_FOLLOW_STATE:
      g_value_set_boolean(value, priv->follow_state);
      break;
    case PROP_SIZE:
      g_value_set_enum(value, priv->size);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Stores values without asking for a redraw. The object getters return borrowed pointers, and
// replace_file() takes its own reference.
void icon_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekIconRendererPrivate *priv = priv_of(object);
  switch (prop_id) {
    case PROP_DROP_FILE:
      replace_file(&priv->drop_file, static_cast<MorvekFile *>(g_value_get_object(value)));
      break;
    case PROP_FILE:
      replace_file(&priv->file, static_cast<MorvekFile *>(g_value_get_object(value)));
      break;
    case PROP_EMBLEMS:
      priv->emblems = g_value_get_boolean(value);
      break;
    case PROP_FOLLOW_STATE:
      priv->follow_state = g_value_get_boolean(value);
      break;
    case PROP_SIZE:
      // Goes through set_size() so that the box follows.
      set_size(priv, g_value_get_enum(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void icon_finalize(GObject *object) {
  MorvekIconRendererPrivate *priv = priv_of(object);
  replace_file(&priv->file, nullptr);
  replace_file(&priv->drop_file, nullptr);
  G_OBJECT_CLASS(morvek_icon_renderer_parent_class)->finalize(object);
}

void shortcuts_render(GtkCellRenderer *renderer, GdkWindow *window, GtkWidget *widget, GdkRectangle *background_area,
                      GdkRectangle *cell_area, GdkRectangle *expose_area, GtkCellRendererState flags) {
  // With a volume set, the file, emblems and state properties of the parent class play no part in
  // the drawing.
  MorvekVfsVolume *volume = shortcuts_priv_of(renderer)->volume;
  if (volume == nullptr) {
    GTK_CELL_RENDERER_CLASS(morvek_shortcuts_icon_renderer_parent_class)
        ->render(renderer, window, widget, background_area, cell_area, expose_area, flags);
    return;
  }
  GtkIconTheme *icon_theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget));
  MorvekIconFactory *factory = morvek_icon_factory_get_for_icon_theme(icon_theme);
  GdkPixbuf *icon = morvek_icon_factory_load_icon(factory, morvek_vfs_volume_lookup_icon_name(volume, icon_theme),
                                                  priv_of(renderer)->size, FALSE);
  // The icon is a reference of its own, so the factory can go before the drawing, and ahead of the
  // early return.
  g_object_unref(factory);
  if (icon == nullptr) return;
  icon = fit_cell(icon, cell_area);
  // Unmounted volumes are drawn fainter, with the same value that cut files get.
  if (!morvek_vfs_volume_is_mounted(volume)) icon = replace(icon, zub_gdk_pixbuf_lucent(icon, 50));
  draw_clipped(window, icon, centred(icon, cell_area), expose_area);
  g_object_unref(icon);
}

void shortcuts_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_VOLUME)
    g_value_set_object(value, shortcuts_priv_of(object)->volume);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

void shortcuts_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  if (prop_id != PROP_VOLUME) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  MorvekShortcutsIconRendererPrivate *priv = shortcuts_priv_of(object);
  // The new reference is taken before the old one is dropped, so setting the same volume again
  // can't destroy it in between.
  auto *volume = static_cast<MorvekVfsVolume *>(g_value_dup_object(value));
  if (priv->volume != nullptr) g_object_unref(priv->volume);
  priv->volume = volume;
}

void shortcuts_finalize(GObject *object) {
  MorvekShortcutsIconRendererPrivate *priv = shortcuts_priv_of(object);
  if (priv->volume != nullptr) g_object_unref(priv->volume);
  G_OBJECT_CLASS(morvek_shortcuts_icon_renderer_parent_class)->finalize(object);
}

}  // namespace

static void morvek_icon_renderer_class_init(MorvekIconRendererClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = icon_finalize;
  object_class->get_property = icon_get_property;
  object_class->set_property = icon_set_property;

  GtkCellRendererClass *renderer_class = GTK_CELL_RENDERER_CLASS(klass);
  renderer_class->get_size = icon_get_size;
  renderer_class->render = icon_render;

  constexpr auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // Construct properties are set on every new object, so emblems starts as TRUE and size passes
  // through set_size() even when the caller names neither.
  constexpr auto rwc = GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object_class, PROP_DROP_FILE,
                                  g_param_spec_object("drop-file", "drop-file", "drop-file", MORVEK_TYPE_FILE, rw));
  g_object_class_install_property(object_class, PROP_FILE,
                                  g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE, rw));
  g_object_class_install_property(object_class, PROP_EMBLEMS,
                                  g_param_spec_boolean("emblems", "emblems", "emblems", TRUE, rwc));
  g_object_class_install_property(object_class, PROP_FOLLOW_STATE,
                                  g_param_spec_boolean("follow-state", "follow-state", "follow-state", FALSE, rw));
  g_object_class_install_property(
      object_class, PROP_SIZE,
      g_param_spec_enum("size", "size", "size", MORVEK_TYPE_ICON_SIZE, MORVEK_ICON_SIZE_SMALL, rwc));
}

static void morvek_icon_renderer_init(MorvekIconRenderer *renderer) {
  MorvekIconRendererPrivate *priv = morvek_icon_renderer_get_instance_private(renderer);
  // Runs before the construct properties are applied, so the box already holds usable values by
  // then.
  set_size(priv, MORVEK_ICON_SIZE_SMALL);
  // One pixel on each side: a 48 pixel box requests 50 x 50.
  zub_gtk_cell_renderer_set_padding(GTK_CELL_RENDERER(renderer), 1, 1);
}

static void morvek_shortcuts_icon_renderer_class_init(MorvekShortcutsIconRendererClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = shortcuts_finalize;
  object_class->get_property = shortcuts_get_property;
  object_class->set_property = shortcuts_set_property;
  GTK_CELL_RENDERER_CLASS(klass)->render = shortcuts_render;
  g_object_class_install_property(object_class, PROP_VOLUME,
                                  g_param_spec_object("volume", "volume", "volume", MORVEK_VFS_TYPE_VOLUME,
                                                      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// Instance init runs parent first, so this overrides the padding of 1 set there.
static void morvek_shortcuts_icon_renderer_init(MorvekShortcutsIconRenderer *renderer) {
  zub_gtk_cell_renderer_set_padding(GTK_CELL_RENDERER(renderer), 0, 0);
}

// The result carries a floating reference, which the column or layout it is packed into takes
// over.
GtkCellRenderer *morvek_icon_renderer_new(void) {
  return GTK_CELL_RENDERER(g_object_new(MORVEK_TYPE_ICON_RENDERER, nullptr));
}

// Replaces the test for all renderers in the process, not just one.
void _morvek_icon_renderer_set_is_cut_func(MorvekIconRendererIsCutFunc func) { is_cut_func = func; }

// Two thirds of the box width, capped at 36: 16 gives 10, 48 gives 32, 53 gives 35, and from 54 on
// it stays at 36.
gint _morvek_icon_renderer_emblem_limit(gint box_width) { return 2 * box_width > 107 ? 36 : 2 * box_width / 3; }

// Roughly the number of cells that fit in the window, and at least 8. An 800 x 600 window with 100
// x 100 cells gives 480000 / 10000 = 48. The floor of 256 on the cell area also prevents division
// by zero for an empty cell.
gint _morvek_icon_renderer_queue_limit(gint window_width, gint window_height, gint cell_width, gint cell_height) {
  return MAX(8, (window_width * window_height) / MAX(256, cell_width * cell_height));
}
