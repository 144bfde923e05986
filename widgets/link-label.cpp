/*
 * Turns a label's markup into text with clickable links. A GMarkup pass rewrites "a" elements as
 * blue underlined spans for Pango and records the byte range and address of each. An input-only
 * window laid over the label then reports pointer motion, which is mapped through the Pango layout
 * to a byte and so to a link. That link is remembered as the active one, and clicks and the popup
 * menu act on it rather than on their own coordinates. Setting new markup replaces the links, so
 * the active one has to be reset with them.
 */
#include "widgets/link-label.h"

#include <glib/gi18n-lib.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"
#include "widgets/compat.h"

namespace {

// A link's text in the label's layout text: bytes [start, end), so that the byte just after the
// link (a blank, or the next link) is no part of it.
struct Link {
  gint start;
  gint end;
  std::string address;
};

// The per-instance state shared by the parser's result, the pointer handlers and the menu.
struct SexyUrlLabelPrivate {
  std::vector<Link> links;
  // Points into links, so any change to that vector must reset it first. Null while the pointer is
  // over no link.
  const Link *active_link = nullptr;
  GtkWidget *popup_menu = nullptr;
  // Exists only between realize and unrealize; the functions that use it check for null.
  GdkWindow *event_window = nullptr;
  // Where the text begins, in pixels from the top left corner of the allocation, which is also the
  // origin of event_window.
  gint layout_x = 0;
  gint layout_y = 0;
  // The last width a resize was queued for; update_wrap_width uses it to stop repeated resizing.
  gint wrap_width = 0;
};

// State of one parse: the markup being rebuilt and the byte position in the text it shows.
struct ParseState {
  SexyUrlLabel *label;
  std::string markup;
  std::vector<Link> links;
  // Counts bytes of shown text, not characters and not markup, since Pango's layout indices are
  // bytes.
  gint text_length = 0;
  // Indices into links of the "a" elements still open, and whether each open element is one.
  std::vector<size_t> open_links;
  std::vector<bool> open_is_link;
};

enum { URL_ACTIVATED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(SexyUrlLabel, sexy_url_label, GTK_TYPE_LABEL, SexyUrlLabelPrivate)

namespace {

SexyUrlLabelPrivate *priv_of(SexyUrlLabel *label) {
  return static_cast<SexyUrlLabelPrivate *>(sexy_url_label_get_instance_private(label));
}

// GMarkup hands over text with entities resolved, so it has to be escaped again before Pango
// parses it: "a & b" goes out with the ampersand as an entity. A length of -1 means the text ends
// at its NUL.
void append_escaped(std::string &out, const gchar *text, gssize length) {
  gchar *escaped = g_markup_escape_text(text, length);
  out += escaped;
  g_free(escaped);
}

// Handles "a" itself and copies other elements through for Pango to judge. Setting the error makes
// GMarkup abandon the parse, so the early returns may leave the two stacks without an entry for
// this element.
void start_element(GMarkupParseContext *context, const gchar *element_name, const gchar **attribute_names,
                   const gchar **attribute_values, gpointer user_data, GError **error) {
  auto *state = static_cast<ParseState *>(user_data);
  if (std::strcmp(element_name, "a") == 0) {
    const gchar *href = nullptr;
    gint line, column;
    for (gsize i = 0; attribute_names[i] != nullptr; ++i) {
      const gchar *attr = attribute_names[i];
      if (std::strcmp(attr, "href") != 0) {
        g_markup_parse_context_get_position(context, &line, &column);
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_UNKNOWN_ATTRIBUTE,
                    "Attribute '%s' is not allowed on the <a> tag on line %d char %d", attr, line, column);
        return;
      }
      if (href != nullptr) {
        g_markup_parse_context_get_position(context, &line, &column);
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                    "Attribute '%s' occurs twice on <a> tag on line %d char %d, may only occur once", attr, line,
                    column);
        return;
      }
      href = attribute_values[i];
    }
    if (href == nullptr) {
      g_markup_parse_context_get_position(context, &line, &column);
      g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                  "Attribute 'href' was missing on the <a> tag on line %d char %d", line, column);
      return;
    }
    state->markup += "<span color=\"blue\" underline=\"single\">";
    // An index is stored, not a pointer, because links may reallocate when a nested link is added.
    state->open_links.push_back(state->links.size());
    state->open_is_link.push_back(true);
    // The range starts out empty and end_element sets its end. In "See this now" with a link on
    // "this", the start is 4 and the end becomes 8.
    state->links.push_back(Link{state->text_length, state->text_length, href});
    return;
  }

  state->markup += '<';
  state->markup += element_name;
  for (gsize i = 0; attribute_names[i] != nullptr; ++i) {
    state->markup += ' ';
    state->markup += attribute_names[i];
    state->markup += "=\"";
    // The parser handed the value unescaped; written back raw, a quote or an ampersand in it
    // would break the markup or change its meaning.
    append_escaped(state->markup, attribute_values[i], -1);
    state->markup += '"';
  }
  state->markup += '>';
  // Pushed for ordinary elements too, so that the stack stays level with the nesting and
  // end_element can tell which kind it is closing.
  state->open_is_link.push_back(false);
}

// GMarkup has already checked that tags are properly nested, so the top of the stack belongs to
// the element being closed.
void end_element(GMarkupParseContext *, const gchar *element_name, gpointer user_data, GError **) {
  auto *state = static_cast<ParseState *>(user_data);
  bool is_link = !state->open_is_link.empty() && state->open_is_link.back();
  if (!state->open_is_link.empty()) state->open_is_link.pop_back();
  if (is_link) {
    state->markup += "</span>";
    // The innermost open link closes first, so the last index is the right one.
    state->links[state->open_links.back()].end = state->text_length;
    state->open_links.pop_back();
    return;
  }
  state->markup += "</";
  state->markup += element_name;
  state->markup += '>';
}

// May be called several times for one stretch of text, for instance around a nested tag; the
// running length joins the pieces. The text need not end in a NUL, so its length is passed on.
void text(GMarkupParseContext *, const gchar *text, gsize text_len, gpointer user_data, GError **) {
  auto *state = static_cast<ParseState *>(user_data);
  append_escaped(state->markup, text, static_cast<gssize>(text_len));
  // The layout shows the unescaped text, so link ranges count its bytes.
  state->text_length += static_cast<gint>(text_len);
}

// With no passthrough function, comments in the markup do not reach the rebuilt text. The error
// slot is empty because failures come back through the GError.
constexpr GMarkupParser kParser = {start_element, end_element, text, nullptr, nullptr};

// GTK gives the layout position in the coordinates of the parent's window, as a label has no
// window of its own. Subtracting the allocation makes it relative to event_window: a layout at 54
// in an allocation at 50 gives 4. It must be run again whenever the text or the allocation
// changes.
void update_layout_offset(SexyUrlLabel *label) {
  SexyUrlLabelPrivate *priv = priv_of(label);
  GtkAllocation allocation = zub_gtk_widget_get_allocation(GTK_WIDGET(label));
  gint x, y;
  gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
  priv->layout_x = x - allocation.x;
  priv->layout_y = y - allocation.y;
}

void update_wrap_width(SexyUrlLabel *label, gint width) {
  SexyUrlLabelPrivate *priv = priv_of(label);
  if (!gtk_label_get_line_wrap(GTK_LABEL(label))) return;
  pango_layout_set_width(gtk_label_get_layout(GTK_LABEL(label)), width * PANGO_SCALE);
  // Only a changed width queues a resize. This function runs during size allocation, so an
  // unconditional resize would lead to another allocation, and so on without end.
  if (priv->wrap_width != width) {
    priv->wrap_width = width;
    gtk_widget_queue_resize(GTK_WIDGET(label));
  }
}

// With default_cursor set, type is ignored and the window takes over its parent's cursor.
void set_cursor(SexyUrlLabel *label, GdkCursorType type, bool default_cursor) {
  SexyUrlLabelPrivate *priv = priv_of(label);
  if (priv->event_window == nullptr) return;
  if (default_cursor) {
    gdk_window_set_cursor(priv->event_window, nullptr);
    return;
  }
  GdkCursor *cursor = gdk_cursor_new_for_display(gtk_widget_get_display(GTK_WIDGET(label)), type);
  gdk_window_set_cursor(priv->event_window, cursor);
  // The window keeps its own reference to the cursor, so the one from the constructor is given up
  // here.
  gdk_cursor_unref(cursor);
}

// Pixels are shifted to the layout's origin and scaled to Pango units. With layout_x = 4, a
// pointer at x = 10 looks up pixel 6 of the text. Pango returns FALSE for a point outside the
// text, so the blank space after a short line does not count as part of its last link.
const Link *link_at(SexyUrlLabel *label, gint x, gint y) {
  SexyUrlLabelPrivate *priv = priv_of(label);
  PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(label));
  gint index, trailing;
  if (!pango_layout_xy_to_index(layout, (x - priv->layout_x) * PANGO_SCALE, (y - priv->layout_y) * PANGO_SCALE, &index,
                                &trailing))
    return nullptr;
  // An inner link lies after the link around it, so the last range that holds the byte is the
  // most specific one.
  const Link *found = nullptr;
  for (const Link &link : priv->links)
    if (index >= link.start && index < link.end) found = &link;
  return found;
}

gboolean url_label_motion_notify_event(GtkWidget *widget, GdkEventMotion *event) {
  auto *label = SEXY_URL_LABEL(widget);
  SexyUrlLabelPrivate *priv = priv_of(label);
  gint x, y;
  // The window asks for motion hints, so such an event only says that the pointer moved. Asking
  // for the position also lets the next hint be sent.
  if (event->is_hint) {
    GdkModifierType state;
    gdk_window_get_pointer(event->window, &x, &y, &state);
  } else {
    x = static_cast<gint>(event->x);
    y = static_cast<gint>(event->y);
  }

  const Link *link = link_at(label, x, y);
  if (link != nullptr) {
    // Only the step from plain text to a link changes the cursor; moving straight from one link to
    // the next keeps the hand.
    if (priv->active_link == nullptr) set_cursor(label, GDK_HAND2, false);
    priv->active_link = link;
    // Over a link the label must not start a selection drag.
    event->state = static_cast<GdkModifierType>(0);
  } else if (priv->active_link != nullptr) {
    priv->active_link = nullptr;
    // A selectable label goes back to the text cursor, any other to the inherited one.
    if (gtk_label_get_selectable(GTK_LABEL(label)))
      set_cursor(label, GDK_XTERM, false);
    else
      set_cursor(label, GDK_X_CURSOR, true);
  }

  auto *parent = GTK_WIDGET_CLASS(sexy_url_label_parent_class);
  if (parent->motion_notify_event != nullptr) parent->motion_notify_event(widget, event);
  return FALSE;
}

gboolean url_label_leave_notify_event(GtkWidget *widget, GdkEventCrossing *event) {
  auto *label = SEXY_URL_LABEL(widget);
  // Opening the popup menu grabs the pointer and causes crossing events with another mode.
  // Ignoring those keeps active_link set, so the menu items still know which link they are for.
  if (event->mode == GDK_CROSSING_NORMAL) {
    set_cursor(label, GDK_X_CURSOR, true);
    priv_of(label)->active_link = nullptr;
  }
  auto *parent = GTK_WIDGET_CLASS(sexy_url_label_parent_class);
  if (parent->leave_notify_event != nullptr) return parent->leave_notify_event(widget, event);
  return FALSE;
}

// Relies on active_link from the last motion event. Over a link the press does not reach the
// parent, whichever button it was, so neither text selection nor the label's own menu starts
// there.
gboolean url_label_button_press_event(GtkWidget *widget, GdkEventButton *event) {
  auto *label = SEXY_URL_LABEL(widget);
  SexyUrlLabelPrivate *priv = priv_of(label);
  if (priv->active_link != nullptr) {
    if (event->button == 1) {
      // Copied: a handler may set new markup, which frees the link.
      std::string address = priv->active_link->address;
      g_signal_emit(label, signals[URL_ACTIVATED], 0, address.c_str());
    } else if (event->button == 3) {
      gtk_menu_popup(GTK_MENU(priv->popup_menu), nullptr, nullptr, nullptr, nullptr, event->button, event->time);
    }
    return TRUE;
  }
  auto *parent = GTK_WIDGET_CLASS(sexy_url_label_parent_class);
  if (parent->button_press_event != nullptr) return parent->button_press_event(widget, event);
  return FALSE;
}

void url_label_realize(GtkWidget *widget) {
  auto *label = SEXY_URL_LABEL(widget);
  GTK_WIDGET_CLASS(sexy_url_label_parent_class)->realize(widget);

  // The event window is a child of the parent's window, so it is placed at the allocation's own
  // coordinates.
  GtkAllocation allocation = zub_gtk_widget_get_allocation(widget);
  GdkWindowAttr attributes{};
  attributes.x = allocation.x;
  attributes.y = allocation.y;
  attributes.width = allocation.width;
  attributes.height = allocation.height;
  attributes.window_type = GDK_WINDOW_CHILD;
  // An input-only window draws nothing, so it can cover the text without hiding it.
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.override_redirect = TRUE;
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK;
  SexyUrlLabelPrivate *priv = priv_of(label);
  priv->event_window =
      gdk_window_new(gtk_widget_get_parent_window(widget), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_NOREDIR);
  // Makes GDK deliver this window's events to the label; without it the handlers above would not
  // be called.
  gdk_window_set_user_data(priv->event_window, widget);
}

// Undoes realize in reverse: the window is cut off from the widget and destroyed before the parent
// gives up its own resources.
void url_label_unrealize(GtkWidget *widget) {
  SexyUrlLabelPrivate *priv = priv_of(SEXY_URL_LABEL(widget));
  if (priv->event_window != nullptr) {
    gdk_window_set_user_data(priv->event_window, nullptr);
    gdk_window_destroy(priv->event_window);
    priv->event_window = nullptr;
  }
  GTK_WIDGET_CLASS(sexy_url_label_parent_class)->unrealize(widget);
}

// Realize leaves the event window hidden. Showing it after the parent's map places it over the
// label only while the label itself is visible.
void url_label_map(GtkWidget *widget) {
  GTK_WIDGET_CLASS(sexy_url_label_parent_class)->map(widget);
  SexyUrlLabelPrivate *priv = priv_of(SEXY_URL_LABEL(widget));
  if (priv->event_window != nullptr) gdk_window_show(priv->event_window);
}

void url_label_unmap(GtkWidget *widget) {
  SexyUrlLabelPrivate *priv = priv_of(SEXY_URL_LABEL(widget));
  if (priv->event_window != nullptr) gdk_window_hide(priv->event_window);
  GTK_WIDGET_CLASS(sexy_url_label_parent_class)->unmap(widget);
}

void url_label_size_allocate(GtkWidget *widget, GtkAllocation *allocation) {
  auto *label = SEXY_URL_LABEL(widget);
  // Set before the parent's handler runs, so that it already works with text wrapped at the new
  // width.
  update_wrap_width(label, allocation->width);
  GTK_WIDGET_CLASS(sexy_url_label_parent_class)->size_allocate(widget, allocation);
  if (gtk_label_get_line_wrap(GTK_LABEL(label)))
    pango_layout_set_width(gtk_label_get_layout(GTK_LABEL(label)), allocation->width * PANGO_SCALE);
  SexyUrlLabelPrivate *priv = priv_of(label);
  if (priv->event_window != nullptr)
    gdk_window_move_resize(priv->event_window, allocation->x, allocation->y, allocation->width, allocation->height);
  // Comes last, since it reads the allocation that the parent's handler stored and the layout at
  // its final width.
  update_layout_offset(label);
}

// New markup may arrive while the menu is open and clear active_link; the item then does nothing.
// The address is copied because a handler may set markup in its turn.
void open_link_activated(GtkMenuItem *, SexyUrlLabel *label) {
  SexyUrlLabelPrivate *priv = priv_of(label);
  if (priv->active_link == nullptr) return;
  std::string address = priv->active_link->address;
  g_signal_emit(label, signals[URL_ACTIVATED], 0, address.c_str());
}

void copy_link_activated(GtkMenuItem *, SexyUrlLabel *label) {
  SexyUrlLabelPrivate *priv = priv_of(label);
  if (priv->active_link == nullptr) return;
  // This is the selection that X11 programs paste with the middle button.
  GtkClipboard *primary = gtk_widget_get_clipboard(GTK_WIDGET(label), GDK_SELECTION_PRIMARY);
  gtk_clipboard_set_text(primary, priv->active_link->address.c_str(), -1);
}

void selectable_changed(SexyUrlLabel *label) {
  // The label's own selection window appears above ours when it becomes selectable.
  SexyUrlLabelPrivate *priv = priv_of(label);
  // Without this, the label's selection window would receive the motion and clicks, and links
  // would stop reacting.
  if (priv->event_window != nullptr) gdk_window_raise(priv->event_window);
}

void url_label_finalize(GObject *object) {
  G_OBJECT_CLASS(sexy_url_label_parent_class)->finalize(object);
}

void url_label_dispose(GObject *object) {
  SexyUrlLabelPrivate *priv = priv_of(SEXY_URL_LABEL(object));
  if (priv->popup_menu != nullptr) {
    gtk_widget_destroy(priv->popup_menu);
    // GObject may run dispose more than once; the cleared pointer keeps the menu from being
    // destroyed again.
    priv->popup_menu = nullptr;
  }
  G_OBJECT_CLASS(sexy_url_label_parent_class)->dispose(object);
}

// The underscore in the text marks the mnemonic key. The item is shown here because popping up a
// menu does not show its children.
GtkWidget *menu_item(const gchar *text, const gchar *stock_id) {
  GtkWidget *item = gtk_image_menu_item_new_with_mnemonic(text);
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_stock(stock_id, GTK_ICON_SIZE_MENU));
  gtk_widget_show(item);
  return item;
}

void detach_menu(GtkWidget *, GtkMenu *) {}

}  // namespace

static void sexy_url_label_class_init(SexyUrlLabelClass *klass) {
  // Class initialization runs before the first instance is set up, and that is where the menu
  // labels are translated.
  _zub_i18n_init();

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = url_label_finalize;
  object_class->dispose = url_label_dispose;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = url_label_realize;
  widget_class->unrealize = url_label_unrealize;
  widget_class->map = url_label_map;
  widget_class->unmap = url_label_unmap;
  widget_class->size_allocate = url_label_size_allocate;
  widget_class->motion_notify_event = url_label_motion_notify_event;
  widget_class->leave_notify_event = url_label_leave_notify_event;
  widget_class->button_press_event = url_label_button_press_event;

  // Carries the link's address as its one string argument. Being run-last, the class's
  // url_activated handler comes after handlers connected normally; the action flag lets other code
  // emit the signal by name.
  signals[URL_ACTIVATED] = g_signal_new(g_intern_static_string("url_activated"), G_TYPE_FROM_CLASS(klass),
                                        static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                                        G_STRUCT_OFFSET(SexyUrlLabelClass, url_activated), nullptr, nullptr,
                                        g_cclosure_marshal_VOID__STRING, G_TYPE_NONE, 1, G_TYPE_STRING);
}

static void sexy_url_label_init(SexyUrlLabel *label) {
  SexyUrlLabelPrivate *priv = sexy_url_label_get_instance_private(label);
  g_signal_connect(label, "notify::selectable", G_CALLBACK(selectable_changed), nullptr);

  priv->popup_menu = g_object_ref_sink(gtk_menu_new());
  // Attached so that the menu follows the label's screen and can be found from it.
  gtk_menu_attach_to_widget(GTK_MENU(priv->popup_menu), GTK_WIDGET(label), detach_menu);
  GtkWidget *open = menu_item(_("_Open Link"), GTK_STOCK_JUMP_TO);
  g_signal_connect(open, "activate", G_CALLBACK(open_link_activated), label);
  gtk_menu_shell_append(GTK_MENU_SHELL(priv->popup_menu), open);
  GtkWidget *copy = menu_item(_("Copy _Link Address"), GTK_STOCK_COPY);
  g_signal_connect(copy, "activate", G_CALLBACK(copy_link_activated), label);
  gtk_menu_shell_append(GTK_MENU_SHELL(priv->popup_menu), copy);
}

GtkWidget *sexy_url_label_new(void) { return GTK_WIDGET(g_object_new(SEXY_TYPE_URL_LABEL, nullptr)); }

// Replaces the text and the links together. Null and empty markup both clear the label without
// involving the parser.
void sexy_url_label_set_markup(SexyUrlLabel *url_label, const gchar *markup) {
  // The precondition message quotes the expression as written.
  MK_RETURN_IF_FAIL(SEXY_IS_URL_LABEL(url_label));
  SexyUrlLabelPrivate *priv = priv_of(url_label);
  priv->links.clear();
  // Reset together with links, because it pointed into the vector that was just cleared.
  priv->active_link = nullptr;

  if (markup == nullptr || *markup == '\0') {
    gtk_label_set_markup(GTK_LABEL(url_label), "");
    update_layout_offset(url_label);
    update_wrap_width(url_label, zub_gtk_widget_get_allocation(GTK_WIDGET(url_label)).width);
    return;
  }

  const gchar *p = markup;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  // GMarkup requires a single root element, which text such as "see here" lacks, so one is added
  // around it. Markup that already begins with it, after optional blanks, is left as it is.
  const bool wrap = !g_str_has_prefix(p, "<markup>");

  ParseState state{url_label, {}, {}, 0, {}, {}};
  GError *error = nullptr;
  GMarkupParseContext *context =
      g_markup_parse_context_new(&kParser, static_cast<GMarkupParseFlags>(0), &state, nullptr);
  // The chain stops at the first failure, so error is set only once. The final call catches
  // elements that were never closed.
  bool ok = (!wrap || g_markup_parse_context_parse(context, "<markup>", -1, &error)) &&
            g_markup_parse_context_parse(context, markup, -1, &error) &&
            (!wrap || g_markup_parse_context_parse(context, "</markup>", -1, &error)) &&
            g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);

  if (ok) {
    // Taken over only after a complete parse; after a failure the label is empty and has no links.
    priv->links = std::move(state.links);
    gtk_label_set_markup(GTK_LABEL(url_label), state.markup.c_str());
  } else {
    g_printerr("Unable to parse markup: %s\n", error->message);
    g_error_free(error);
    gtk_label_set_markup(GTK_LABEL(url_label), "");
  }
  // New text can change the layout's size and so its position within the allocation, which would
  // make the old offsets point at the wrong bytes.
  update_layout_offset(url_label);
  update_wrap_width(url_label, zub_gtk_widget_get_allocation(GTK_WIDGET(url_label)).width);
}
