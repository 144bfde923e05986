/*
 * Shows the size of one file in a label: a byte count for a plain file, a running total for a
 * directory. Setting the file, or a "changed" signal from it, leads to update(), which drops the
 * old count and begins again. For a directory a deep-count job reports through its signals, and
 * its first report arms a timer that brings up the throbber if the count drags on; clicking there
 * aborts the count. Job, file and timer id live in the private struct, and each path that ends a
 * count must release the job, remove the timer and stop the throbber.
 */
#include "dialogs/properties/size-label.h"

#include <glib/gi18n-lib.h>

#include <climits>
#include <clocale>
#include <new>
#include <string>

#include "browser/throbber.h"
#include "widgets/binding.h"
#include "util/gobject.h"
#include "util/check.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

namespace {

enum { PROP_0, PROP_FILE };

}  // namespace

struct _MorvekSizeLabel {
  GtkHBox __parent__;
};

struct MorvekSizeLabelPrivate {
  // Holds the reference to the running deep count; null when no count is under way.
  MorvekVfsJob *job = nullptr;
  // An owned reference, paired with the "changed" handler that set_file connects and dispose
  // disconnects.
  MorvekFile *file = nullptr;
  GtkWidget *label = nullptr;
  GtkWidget *throbber = nullptr;
  // Nonzero only while the timeout is pending, so it tells both whether there is a source to
  // remove and whether a new one may be armed.
  guint throbber_timer_id = 0;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekSizeLabel, morvek_size_label, GTK_TYPE_HBOX, MorvekSizeLabelPrivate)

namespace {

MorvekSizeLabelPrivate *priv_of(MorvekSizeLabel *size_label) {
  return static_cast<MorvekSizeLabelPrivate *>(morvek_size_label_get_instance_private(size_label));
}

void set_text(MorvekSizeLabel *size_label, const gchar *text) {
  gtk_label_set_text(GTK_LABEL(priv_of(size_label)->label), text);
}

// The id is not cleared here because g_source_remove runs throbber_timer_destroyed, which sets it
// to 0. Calling this twice is therefore harmless.
void remove_throbber_timer(MorvekSizeLabelPrivate *priv) {
  if (priv->throbber_timer_id != 0) g_source_remove(priv->throbber_timer_id);
}

void stop_throbber(MorvekSizeLabelPrivate *priv) {
  morvek_throbber_set_animated(MORVEK_THROBBER(priv->throbber), FALSE);
  gtk_widget_hide(priv->throbber);
}

// Declared ahead because release_job needs these functions to find its handlers, while on_finished
// in turn calls release_job.
void on_status_ready(MorvekVfsJob *job, guint64 total_size, guint file_count, guint directory_count,
                     guint unreadable_directory_count, MorvekSizeLabel *size_label);
void on_error(MorvekVfsJob *job, GError *error, MorvekSizeLabel *size_label);
void on_finished(MorvekVfsJob *job, MorvekSizeLabel *size_label);

// Lets go of the job. Its handlers go first: a cancelled job still reports its totals and its end,
// which would overwrite what the label says now (or reach a label that is gone).
void release_job(MorvekSizeLabelPrivate *priv, MorvekSizeLabel *size_label, bool cancel) {
  MorvekVfsJob *job = priv->job;
  if (!job) return;
  // Cleared before the calls below, so that a nested or repeated release finds no job and returns
  // at once.
  priv->job = nullptr;
  // Function and data must both match those given to g_signal_connect in update(); a handler
  // connected there needs its own line here.
  g_signal_handlers_disconnect_by_func(job, reinterpret_cast<gpointer>(on_status_ready), size_label);
  g_signal_handlers_disconnect_by_func(job, reinterpret_cast<gpointer>(on_error), size_label);
  g_signal_handlers_disconnect_by_func(job, reinterpret_cast<gpointer>(on_finished), size_label);
  // Skipped when on_finished calls, since that job has already come to its end.
  if (cancel) morvek_vfs_job_cancel(job);
  g_object_unref(job);
}

gboolean show_throbber(gpointer data) {
  MorvekSizeLabelPrivate *priv = priv_of(MORVEK_SIZE_LABEL(data));
  morvek_throbber_set_animated(MORVEK_THROBBER(priv->throbber), TRUE);
  gtk_widget_show(priv->throbber);
  return G_SOURCE_REMOVE;
}

// GLib calls this whenever the source goes, be it through g_source_remove or because show_throbber
// returned G_SOURCE_REMOVE. Without the reset, a later removal would use a stale id and
// on_status_ready could not arm the timer again.
void throbber_timer_destroyed(gpointer data) { priv_of(MORVEK_SIZE_LABEL(data))->throbber_timer_id = 0; }

// May run many times for one job, each time replacing the text with the totals so far. Once the
// timer has fired its id is 0 again, so a later report arms another one, which merely shows a
// throbber that is already visible.
void on_status_ready(MorvekVfsJob *, guint64 total_size, guint file_count, guint directory_count,
                     guint unreadable_directory_count, MorvekSizeLabel *size_label) {
  MorvekSizeLabelPrivate *priv = priv_of(size_label);
  // A count that ends within a second is not worth an animation.
  if (priv->throbber_timer_id == 0)
    priv->throbber_timer_id = g_timeout_add_full(300, 1000, show_throbber, size_label, throbber_timer_destroyed);

  // Unreadable directories count as items too: 10 files, 2 directories and 1 unreadable directory
  // give 13. The sum also picks the singular or plural form.
  const guint n = file_count + directory_count + unreadable_directory_count;
  gchar size[32];
  morvek_vfs_humanize_size(total_size, size, sizeof size);
  gchar *text = g_strdup_printf(ngettext("%u item, totalling %s", "%u items, totalling %s", n), n, size);
  set_text(size_label, text);
  g_free(text);
}

void on_error(MorvekVfsJob *, GError *error, MorvekSizeLabel *size_label) { set_text(size_label, error->message); }

// Leaves the text alone, so the last total or error message stays on display.
void on_finished(MorvekVfsJob *, MorvekSizeLabel *size_label) {
  MorvekSizeLabelPrivate *priv = priv_of(size_label);
  remove_throbber_timer(priv);
  stop_throbber(priv);
  release_job(priv, size_label, false);
}

// The digits of number, grouped as the numeric locale wants them.
std::string group_digits(guint64 number) {
  const struct lconv *conventions = localeconv();
  // An empty grouping string makes the group size 0, which in_group never equals, so the digits
  // come out unseparated.
  const char *grouping = conventions->grouping ? conventions->grouping : "";
  const std::string separator = conventions->thousands_sep ? conventions->thousands_sep : "";
  std::string text;
  int in_group = 0;
  do {
    text.insert(text.begin(), char('0' + number % 10));
    number /= 10;
    ++in_group;
    const int group_size = static_cast<unsigned char>(*grouping);
    // CHAR_MAX means no further grouping. The test for remaining digits prevents a leading
    // separator: with groups of 3 and a comma, 1234567 grows from "567" to ",567", "234,567" and
    // at last "1,234,567", while 123 stays "123".
    if (group_size != CHAR_MAX && in_group == group_size && number > 0) {
      text.insert(0, separator);
      in_group = 0;
      // Moves to the next group size if there is one; otherwise the last size repeats for all
      // higher digits.
      if (grouping[1] != '\0') ++grouping;
    }
  } while (number > 0);
  return text;
}

// Starts over from the current file. The old job and timer go first, so that a count for the
// previous file or state cannot write over the new text. A change to a directory thus restarts its
// count from the beginning.
void update(MorvekSizeLabel *size_label) {
  MorvekSizeLabelPrivate *priv = priv_of(size_label);
  remove_throbber_timer(priv);
  release_job(priv, size_label, true);
  stop_throbber(priv);

  MorvekFile *file = priv->file;
  if (!file) {
    set_text(size_label, "");
    return;
  }

  if (morvek_file_is_directory(file)) {
    GError *error = nullptr;
    // The job comes with a reference that release_job drops later. On failure the result is null
    // and error holds the message to show, which is freed here.
    priv->job = morvek_vfs_deep_count(morvek_file_get_path(file), MorvekVfsDeepCountFlags(0), &error);
    if (priv->job) {
      g_signal_connect(priv->job, "error", G_CALLBACK(on_error), size_label);
      g_signal_connect(priv->job, "finished", G_CALLBACK(on_finished), size_label);
      g_signal_connect(priv->job, "status-ready", G_CALLBACK(on_status_ready), size_label);
      set_text(size_label, _("Calculating..."));
    } else {
      set_text(size_label, error->message);
      g_error_free(error);
    }
    return;
  }

  const guint64 size = morvek_file_get_size(file);
  gchar *bytes = g_strdup_printf(_("%s Bytes"), group_digits(size).c_str());
  // With comma grouping, 1024 gives just "1,024 Bytes", while 1025 gives the humanized size
  // followed by "(1,025 Bytes)".
  if (size > 1024) {
    gchar human[32];
    morvek_vfs_humanize_size(size, human, sizeof human);
    gchar *text = g_strdup_printf("%s (%s)", human, bytes);
    set_text(size_label, text);
    g_free(text);
  } else {
    set_text(size_label, bytes);
  }
  g_free(bytes);
}

void on_file_changed(MorvekFile *, MorvekSizeLabel *size_label) { update(size_label); }

// Takes single presses of the left button; others return FALSE and travel on to further handlers.
// The handlers are gone before the text is set, so the abort message is not overwritten by a last
// report.
gboolean on_button_press(GtkWidget *, GdkEventButton *event, MorvekSizeLabel *size_label) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  MorvekSizeLabelPrivate *priv = priv_of(size_label);
  remove_throbber_timer(priv);
  release_job(priv, size_label, true);
  stop_throbber(priv);
  set_text(size_label, _("Calculation aborted"));
  return TRUE;
}

}  // namespace

// Everything that can call back into the label goes at the first dispose: once its children are
// destroyed, a late notice of the job must find no handler.
static void morvek_size_label_dispose(GObject *object) {
  MorvekSizeLabel *size_label = MORVEK_SIZE_LABEL(object);
  MorvekSizeLabelPrivate *priv = priv_of(size_label);
  release_job(priv, size_label, true);
  remove_throbber_timer(priv);
  // GObject may run dispose more than once; with the field cleared, a second run does not drop the
  // reference again.
  if (MorvekFile *file = priv->file) {
    priv->file = nullptr;
    g_signal_handlers_disconnect_by_func(file, reinterpret_cast<gpointer>(on_file_changed), size_label);
    g_object_unref(file);
  }
  G_OBJECT_CLASS(morvek_size_label_parent_class)->dispose(object);
}

static void morvek_size_label_finalize(GObject *object) {
  G_OBJECT_CLASS(morvek_size_label_parent_class)->finalize(object);
}

static void morvek_size_label_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      g_value_set_object(value, morvek_size_label_get_file(MORVEK_SIZE_LABEL(object)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_size_label_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      morvek_size_label_set_file(MORVEK_SIZE_LABEL(object), MORVEK_FILE(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_size_label_class_init(MorvekSizeLabelClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = morvek_size_label_dispose;
  gobject_class->finalize = morvek_size_label_finalize;
  gobject_class->get_property = morvek_size_label_get_property;
  gobject_class->set_property = morvek_size_label_set_property;

  // With G_PARAM_EXPLICIT_NOTIFY, g_object_set emits no notification of its own; the one in
  // morvek_size_label_set_file serves both ways of setting the file.
  g_object_class_install_property(
      gobject_class, PROP_FILE,
      g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS)));
}

static void morvek_size_label_init(MorvekSizeLabel *size_label) {
  MorvekSizeLabelPrivate *priv = morvek_size_label_get_instance_private(size_label);
  gtk_box_set_spacing(GTK_BOX(size_label), 6);

  gtk_widget_push_composite_child();

  GtkWidget *event_box = gtk_event_box_new();
  // Without a visible window the box catches clicks but draws no background of its own.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(event_box), FALSE);
  gtk_widget_set_tooltip_text(event_box, _("Click here to stop calculating the total size of the folder."));
  g_signal_connect(event_box, "button-press-event", G_CALLBACK(on_button_press), size_label);
  gtk_box_pack_start(GTK_BOX(size_label), event_box, FALSE, FALSE, 0);

  priv->throbber = morvek_throbber_new();
  gtk_container_add(GTK_CONTAINER(event_box), priv->throbber);
  // Nothing else shows the event box: its visibility is tied to that of the throbber, so the place
  // to click comes and goes with the animation.
  zub_binding_new(G_OBJECT(priv->throbber), "visible", G_OBJECT(event_box), "visible");

  priv->label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(priv->label), 0.0f, 0.5f);
  gtk_label_set_selectable(GTK_LABEL(priv->label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(priv->label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_box_pack_start(GTK_BOX(size_label), priv->label, TRUE, TRUE, 0);
  gtk_widget_show(priv->label);

  gtk_widget_pop_composite_child();
}

GtkWidget *morvek_size_label_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_SIZE_LABEL, nullptr)); }

// Returns the label's own pointer without adding a reference, or NULL when no file is set.
MorvekFile *morvek_size_label_get_file(MorvekSizeLabel *size_label) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SIZE_LABEL(size_label), NULL);
  return priv_of(size_label)->file;
}

// Takes its own reference to the file; NULL empties the label. The old file's handler is
// disconnected before its reference is dropped, so changes to that file no longer reach this
// label.
void morvek_size_label_set_file(MorvekSizeLabel *size_label, MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_SIZE_LABEL(size_label));
  MK_RETURN_IF_FAIL(file == NULL || MORVEK_IS_FILE(file));
  MorvekSizeLabelPrivate *priv = priv_of(size_label);

  if (priv->file) {
    g_signal_handlers_disconnect_by_func(priv->file, reinterpret_cast<gpointer>(on_file_changed), size_label);
    g_object_unref(priv->file);
  }
  priv->file = file ? MORVEK_FILE(g_object_ref(file)) : nullptr;
  update(size_label);
  if (priv->file) g_signal_connect(priv->file, "changed", G_CALLBACK(on_file_changed), size_label);
  g_object_notify(G_OBJECT(size_label), "file");
}
