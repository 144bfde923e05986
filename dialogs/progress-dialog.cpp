/*
 * Runs a dialog that mirrors one job: set_job holds a reference on the job and connects the
 * handlers, which turn its signals into label text, progress, questions and responses. Control
 * flows back to the job through the return values of the question handlers and through the
 * response handler, which cancels it on a dismissing response. The handlers carry a bare dialog
 * pointer, so dispose lets go of the job before the dialog's memory is freed. The instance
 * initialiser builds the widgets before a job can be set, so the handlers find them in place.
 */
#include "dialogs/progress-dialog.h"

#include <glib/gi18n-lib.h>

#include <cmath>
#include <new>

#include "browser/gtk-extensions.h"
#include "dialogs/dialogs.h"
#include "widgets/binding.h"
#include "util/gobject.h"
#include "util/check.h"

namespace {

enum { PROP_0, PROP_JOB };

// Wall-clock time in whole seconds and microseconds.
struct WallTime {
  gint64 sec = 0;
  gint64 usec = 0;
  static WallTime now() {
    const gint64 t = g_get_real_time();
    // The microsecond count is split by division and remainder: 12,345,678 becomes sec 12 and usec
    // 345,678.
    return {t / G_USEC_PER_SEC, t % G_USEC_PER_SEC};
  }
};

}  // namespace

struct _MorvekProgressDialog {
  GtkDialog __parent__;
};

struct MorvekProgressDialogPrivate {
  // An owned reference, or nullptr while no job is followed. It changes only in set_job, together
  // with the signal connections.
  MorvekVfsJob *job = nullptr;
  WallTime start_time;
  // Stays zero until the first estimate is written, so the first percent signal passes the
  // once-a-second test in on_percent.
  WallTime last_update;
  GtkWidget *progress_bar = nullptr;
  GtkWidget *info_label = nullptr;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekProgressDialog, morvek_progress_dialog, GTK_TYPE_DIALOG, MorvekProgressDialogPrivate)

namespace {

MorvekProgressDialogPrivate *priv_of(MorvekProgressDialog *dialog) {
  return static_cast<MorvekProgressDialogPrivate *>(morvek_progress_dialog_get_instance_private(dialog));
}

MorvekVfsJobResponse on_ask(MorvekVfsJob *, const gchar *message, MorvekVfsJobResponse choices,
                            MorvekProgressDialog *dialog) {
  // A question may come before the creator's delay has shown the dialog; it must not float alone.
  gtk_window_present(GTK_WINDOW(dialog));
  // The answer goes back to the job as the return value of its signal, so the job gets its reply
  // when this call returns.
  return morvek_dialogs_show_job_ask(GTK_WINDOW(dialog), message, choices);
}

MorvekVfsJobResponse on_ask_replace(MorvekVfsJob *, MorvekVfsInfo *src_info, MorvekVfsInfo *dst_info,
                                    MorvekProgressDialog *dialog) {
  gtk_window_present(GTK_WINDOW(dialog));
  return morvek_dialogs_show_job_ask_replace(GTK_WINDOW(dialog), src_info, dst_info);
}

void on_error(MorvekVfsJob *, GError *error, MorvekProgressDialog *dialog) {
  gtk_window_present(GTK_WINDOW(dialog));
  morvek_dialogs_show_job_error(GTK_WINDOW(dialog), error);
}

void on_finished(MorvekVfsJob *, MorvekProgressDialog *dialog) {
  // ACCEPT falls into the default branch of the response handler, so a finished job is not
  // cancelled on its way out.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

void on_info_message(MorvekVfsJob *, const gchar *message, MorvekProgressDialog *dialog) {
  gtk_label_set_text(GTK_LABEL(priv_of(dialog)->info_label), message);
}

void on_percent(MorvekVfsJob *, gdouble percent, MorvekProgressDialog *dialog) {
  MorvekProgressDialogPrivate *priv = priv_of(dialog);
  // The bar takes a fraction from 0 to 1, so 42 percent becomes 0.42 and figures outside 0 to 100
  // stop at the ends.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(priv->progress_bar), CLAMP(percent / 100.0, 0.0, 1.0));

  // Only whole seconds count: the estimate changes at most once a second, so it does not flicker.
  const WallTime now = WallTime::now();
  // The product is a multiple of 1000000, so the threshold only tells zero from one or more: the
  // same second gives 0 and returns, the next one gives 1000000 and goes on. The bar itself has
  // already moved by then.
  if ((now.sec - priv->last_update.sec) * 1000000 <= 400000) return;

  // Whole seconds again: a start at second 100 and a signal at second 107 give 7000 ms, whatever
  // the microseconds were.
  const gulong elapsed_ms = gulong((now.sec - priv->start_time.sec) * 1000000 / 1000);
  gchar *text = _morvek_progress_dialog_remaining_text(elapsed_ms, percent);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(priv->progress_bar), text);
  g_free(text);
  // Moves only when the text was written. Setting it on each signal would let a stream of quick
  // signals hold the estimate back for good.
  priv->last_update = now;
}

template <typename F>
void disconnect(MorvekVfsJob *job, F handler, MorvekProgressDialog *dialog) {
  // The mask compares only function and data, so the zeros for signal id and detail are ignored.
  // Handlers that others connected to the job, or that belong to another dialog, stay connected.
  g_signal_handlers_disconnect_matched(job, GSignalMatchType(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(handler), dialog);
}

}  // namespace

// Assumes that the work goes on at its average speed so far: the total time is elapsed * 100 /
// percent, and the rest is that minus the elapsed time. For 30000 ms at 25 percent the total is
// 120000 ms, which leaves 90 seconds and reads "(1 minute remaining)". The caller frees the result
// with g_free.
gchar *_morvek_progress_dialog_remaining_text(gulong elapsed_ms, gdouble percent) {
  // Nothing done yet (or a nonsensical figure) says nothing about the rest; dividing by it would
  // give an infinite or undefined count.
  gulong remaining = 0;
  if (percent > 0.0 && std::isfinite(percent)) {
    const gdouble e = gdouble(elapsed_ms);
    const gdouble r = ((e * 100.0 / percent) - e) / 1000.0;
    // The range test comes before the cast, since converting a double that does not fit is
    // undefined. Above 100 percent r is negative and remaining keeps its 0; a rest below one
    // second is cut to 0 as well.
    if (r > 0.0 && r < gdouble(G_MAXULONG)) remaining = gulong(r);
  }

  gchar buffer[512];
  if (remaining == 0) {
    g_strlcpy(buffer, " ", sizeof buffer);
  } else if (remaining > 3600) {
    // The division drops the remainder, so 7300 seconds read as 2 hours. Exactly 3600 is not above
    // the limit and falls to the next branch as 60 minutes.
    const gulong hours = remaining / 3600;
    g_snprintf(buffer, sizeof buffer, ngettext("(%lu hour remaining)", "(%lu hours remaining)", hours), hours);
  } else if (remaining > 60) {
    // Cut down in the same way: 119 seconds read as 1 minute, while exactly 60 still reads as 60
    // seconds.
    const gulong minutes = remaining / 60;
    g_snprintf(buffer, sizeof buffer, ngettext("(%lu minute remaining)", "(%lu minutes remaining)", minutes), minutes);
  } else {
    g_snprintf(buffer, sizeof buffer, ngettext("(%lu second remaining)", "(%lu seconds remaining)", remaining),
               remaining);
  }
  return g_strdup(buffer);
}

// GObject may run dispose more than once. The second time the job is already nullptr and set_job
// returns at its equality test. Letting go here does not cancel the job.
static void morvek_progress_dialog_dispose(GObject *object) {
  morvek_progress_dialog_set_job(MORVEK_PROGRESS_DIALOG(object), nullptr);
  G_OBJECT_CLASS(morvek_progress_dialog_parent_class)->dispose(object);
}

static void morvek_progress_dialog_finalize(GObject *object) {
  G_OBJECT_CLASS(morvek_progress_dialog_parent_class)->finalize(object);
}

static void morvek_progress_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekProgressDialog *dialog = MORVEK_PROGRESS_DIALOG(object);
  switch (prop_id) {
    case PROP_JOB:
      g_value_set_object(value, morvek_progress_dialog_get_job(dialog));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_progress_dialog_set_property(GObject *object, guint prop_id, const GValue *value,
                                                GParamSpec *pspec) {
  MorvekProgressDialog *dialog = MORVEK_PROGRESS_DIALOG(object);
  switch (prop_id) {
    case PROP_JOB:
      // The value only lends the job; set_job takes its own reference. A NULL object passes
      // through the cast and means no job.
      morvek_progress_dialog_set_job(dialog, MORVEK_VFS_JOB(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Connected first thing in the instance initialiser rather than in the class slot: a response
// handler runs before the class slot, and the creator's handler destroys the dialog, which lets go
// of the job before the class slot could cancel it.
static void morvek_progress_dialog_response(GtkDialog *gtk_dialog, gint response) {
  MorvekProgressDialogPrivate *priv = priv_of(MORVEK_PROGRESS_DIALOG(gtk_dialog));
  switch (response) {
    case GTK_RESPONSE_NO:
    case GTK_RESPONSE_CLOSE:
    case GTK_RESPONSE_CANCEL:
    case GTK_RESPONSE_DELETE_EVENT:
    case GTK_RESPONSE_REJECT:
    case GTK_RESPONSE_NONE:
      // A dialog without a job can be dismissed too, hence the test. The reference is still held
      // here, because this handler runs before the creator's.
      if (priv->job) morvek_vfs_job_cancel(priv->job);
      break;
    default:
      break;
  }
}

static void morvek_progress_dialog_class_init(MorvekProgressDialogClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = morvek_progress_dialog_dispose;
  gobject_class->finalize = morvek_progress_dialog_finalize;
  gobject_class->get_property = morvek_progress_dialog_get_property;
  gobject_class->set_property = morvek_progress_dialog_set_property;

  // With explicit notify GObject does not announce a set by itself; set_job does, and stays silent
  // when the job is the one already followed.
  g_object_class_install_property(
      gobject_class, PROP_JOB,
      g_param_spec_object("job", "job", "job", MORVEK_VFS_TYPE_JOB,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS)));
}

static void morvek_progress_dialog_init(MorvekProgressDialog *dialog) {
  MorvekProgressDialogPrivate *priv = morvek_progress_dialog_get_instance_private(dialog);
  // Taken once, at construction. The estimate counts from here even for a job that is set later,
  // since set_job leaves it alone.
  priv->start_time = WallTime::now();
  g_signal_connect(dialog, "response", G_CALLBACK(morvek_progress_dialog_response), nullptr);

  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 350, -1);
  gtk_window_set_title(GTK_WINDOW(dialog), "");

  // Row 0 holds the icon and the title; the info label and the bar span both columns in rows 1 and
  // 2.
  GtkWidget *table = gtk_table_new(3, 3, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 5);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), table, TRUE, TRUE, 0);
  gtk_widget_show(table);

  const auto expand_fill = GtkAttachOptions(GTK_EXPAND | GTK_FILL);

  GtkWidget *image = gtk_image_new();
  g_object_set(image, "icon-size", GTK_ICON_SIZE_BUTTON, nullptr);
  gtk_table_attach(GTK_TABLE(table), image, 0, 1, 0, 1, GTK_FILL, expand_fill, 0, 6);
  gtk_widget_show(image);

  GtkWidget *title_label = gtk_label_new("");
  gtk_label_set_attributes(GTK_LABEL(title_label), morvek_pango_attr_list_big());
  gtk_misc_set_alignment(GTK_MISC(title_label), 0.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), title_label, 1, 2, 0, 1, expand_fill, expand_fill, 0, 6);
  gtk_widget_show(title_label);

  // The end of a long path (the file's own name) is what tells the user where the job is.
  priv->info_label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(priv->info_label), 0.0f, 0.5f);
  gtk_label_set_ellipsize(GTK_LABEL(priv->info_label), PANGO_ELLIPSIZE_START);
  gtk_table_attach(GTK_TABLE(table), priv->info_label, 0, 2, 1, 2, expand_fill, GTK_FILL, 0, 0);
  gtk_widget_show(priv->info_label);

  priv->progress_bar = gtk_progress_bar_new();
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(priv->progress_bar), " ");
  gtk_table_attach(GTK_TABLE(table), priv->progress_bar, 0, 2, 2, 3, expand_fill, GTK_FILL, 0, 0);
  gtk_widget_show(priv->progress_bar);

  // The creator sets only the window's own icon name and title; the bindings carry them to the
  // image and the heading, so neither widget needs a field in the private struct.
  zub_binding_new(G_OBJECT(dialog), "icon-name", G_OBJECT(image), "icon-name");
  zub_binding_new(G_OBJECT(dialog), "title", G_OBJECT(title_label), "label");
}

GtkWidget *morvek_progress_dialog_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_PROGRESS_DIALOG, nullptr)); }

GtkWidget *morvek_progress_dialog_new_with_job(MorvekVfsJob *job) {
  MK_RETURN_VAL_IF_FAIL(job == NULL || MORVEK_VFS_IS_JOB(job), NULL);
  // The property is not a construct property, so it is set after the instance initialiser has run,
  // and the handlers connected by set_job find their widgets.
  return GTK_WIDGET(g_object_new(MORVEK_TYPE_PROGRESS_DIALOG, "job", job, nullptr));
}

MorvekVfsJob *morvek_progress_dialog_get_job(MorvekProgressDialog *dialog) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_PROGRESS_DIALOG(dialog), NULL);
  return priv_of(dialog)->job;
}

void morvek_progress_dialog_set_job(MorvekProgressDialog *dialog, MorvekVfsJob *job) {
  MK_RETURN_IF_FAIL(MORVEK_IS_PROGRESS_DIALOG(dialog));
  MK_RETURN_IF_FAIL(job == NULL || MORVEK_VFS_IS_JOB(job));
  MorvekProgressDialogPrivate *priv = priv_of(dialog);
  // Setting the same job again must not connect the handlers twice, which would ask each question
  // twice.
  if (priv->job == job) return;

  if (MorvekVfsJob *old = priv->job) {
    // This list must mirror the connections made below: a handler left behind would be called with
    // a dialog that may be gone.
    disconnect(old, on_ask, dialog);
    disconnect(old, on_ask_replace, dialog);
    disconnect(old, on_error, dialog);
    disconnect(old, on_finished, dialog);
    disconnect(old, on_info_message, dialog);
    disconnect(old, on_percent, dialog);
    // Cleared before the reference is dropped, so that nothing run by the unref can find the old
    // job here.
    priv->job = nullptr;
    g_object_unref(old);
  }

  if (job) {
    priv->job = MORVEK_VFS_JOB(g_object_ref(job));
    g_signal_connect(job, "ask", G_CALLBACK(on_ask), dialog);
    g_signal_connect(job, "ask-replace", G_CALLBACK(on_ask_replace), dialog);
    g_signal_connect(job, "error", G_CALLBACK(on_error), dialog);
    g_signal_connect(job, "finished", G_CALLBACK(on_finished), dialog);
    g_signal_connect(job, "info-message", G_CALLBACK(on_info_message), dialog);
    g_signal_connect(job, "percent", G_CALLBACK(on_percent), dialog);
  }
  g_object_notify(G_OBJECT(dialog), "job");
}
