/*
 * Checks which keys close a dialog derived from the abstract dialog class. The fixture builds a
 * minimal subclass and counts its delete-event and response signals. The parameterised test sends
 * a key into a running gtk_dialog_run and expects one of each, while the last test sends what must
 * leave the dialog alone.
 */
#include "browser/abstract-dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

// The base class is abstract; every dialog of the program is a subclass like this one.
G_BEGIN_DECLS
typedef struct {
  MorvekAbstractDialog parent;
} TestDialog;
typedef struct {
  MorvekAbstractDialogClass parent;
} TestDialogClass;
G_END_DECLS

G_DEFINE_TYPE(TestDialog, test_dialog, MORVEK_TYPE_ABSTRACT_DIALOG)
static void test_dialog_class_init(TestDialogClass *) {}
static void test_dialog_init(TestDialog *) {}

namespace {

struct Counts {
  int deletes = 0;
  int responses = 0;
  gint last_response = 0;
};

// The widget must be realized, since before that it has no GdkWindow to send the key to; the tests
// call gtk_widget_show_now first.
void send_key(GtkWidget *widget, guint keyval, guint state) {
  morvek::test::send_key(gtk_widget_get_window(widget), keyval, GdkModifierType(state));
}

class AbstractDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dialog = GTK_WIDGET(g_object_new(test_dialog_get_type(), nullptr));
    g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, Counts *c) -> gboolean {
                       ++c->deletes;
                       // FALSE lets the emission go on to the dialog's own handling, which turns
                       // the delete event into the response counted below.
                       return FALSE;
                     }),
                     &counts);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog *, gint response, Counts *c) {
                       ++c->responses;
                       c->last_response = response;
                     }),
                     &counts);
  }
  void TearDown() override { gtk_widget_destroy(dialog); }

  GtkWidget *dialog = nullptr;
  Counts counts;
};

struct KeyCase {
  const char *name;
  guint keyval;
  guint state;
};

void PrintTo(const KeyCase &key, std::ostream *os) { *os << key.name; }

class AbstractDialogKeyTest : public AbstractDialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AbstractDialogKeyTest, KeyEndsARunningDialogWithOneDeleteEvent) {
  gtk_widget_show_now(dialog);
  struct Run {
    GtkWidget *dialog;
    KeyCase key;
  } run{dialog, GetParam()};
  // The idle callback runs once gtk_dialog_run turns the main loop, so the key reaches a dialog
  // that is already waiting. The run struct may live on the stack because gtk_dialog_run blocks
  // until the answer is there.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto *r = static_cast<Run *>(data);
        send_key(r->dialog, r->key.keyval, r->key.state);
        return FALSE;
      },
      &run);
  // A stray dialog loop would hang the test; end it after a while with another answer.
  const guint guard = g_timeout_add(
      3000,
      +[](gpointer d) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
        return FALSE;
      },
      dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // A guard that has fired removed itself by returning FALSE, and removing its id again would make
  // GLib complain.
  if (response != GTK_RESPONSE_CANCEL) g_source_remove(guard);
  EXPECT_EQ(response, GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(counts.deletes, 1);
  EXPECT_EQ(counts.responses, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, AbstractDialogKeyTest,
                         ::testing::Values(KeyCase{"CtrlW", GDK_KEY_w, GDK_CONTROL_MASK},
                                           KeyCase{"CtrlWWithCapsLock", GDK_KEY_W, GDK_CONTROL_MASK | GDK_LOCK_MASK},
                                           KeyCase{"Escape", GDK_KEY_Escape, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AbstractDialogTest, PlainWAndUnrealizedCloseDoNothing) {
  // Nothing has shown the dialog yet, so it has no window and the close signal must pass without a
  // delete event.
  g_signal_emit_by_name(dialog, "close");
  EXPECT_FALSE(gtk_widget_get_realized(dialog));
  EXPECT_EQ(counts.deletes, 0);
  EXPECT_EQ(counts.responses, 0);

  gtk_widget_show_now(dialog);
  send_key(dialog, GDK_KEY_w, 0);
  morvek::test::flush_main_loop();
  EXPECT_EQ(counts.deletes, 0);
  EXPECT_TRUE(gtk_widget_get_visible(dialog));
}

}  // namespace
