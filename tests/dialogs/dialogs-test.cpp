/*
 * Checks the program's stock dialogs: job questions and errors, the replace question, renaming,
 * help and about. Most of the functions tested block in a nested loop, so a test first gives a
 * DialogDriver one step per expected dialog, then makes the call, and afterwards checks the return
 * value and the files on disk. Steps read texts, buttons and table cells through the helpers at
 * the top and must end by answering the dialog. The fixture sets the install prefix before the
 * library starts and gives each test its own temporary folder. The last tests feed in extreme
 * names and paths and measure the dialogs.
 */
#include "dialogs/dialogs.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <deque>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "browser/preferences.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/extra-resource.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// g_object_get hands out a copy of the string, which is freed here. An unset property and an empty
// one both come back as "".
std::string string_property(gpointer object, const char *name) {
  gchar *value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// The buttons of a dialog's action area from left to right as they stand on screen.
std::vector<GtkWidget *> buttons_of(GtkWidget *dialog) {
  // Positions are valid only after the pending layout has run, so the loop is flushed before any
  // allocation is read.
  morvek::test::flush_main_loop();
  std::vector<GtkWidget *> out;
  GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
  for (GList *l = children; l; l = l->next)
    if (GTK_IS_BUTTON(l->data)) out.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  // The order of children in the container need not be the order on screen, hence the sort by x.
  // Being stable, it keeps buttons with equal x in container order.
  std::stable_sort(out.begin(), out.end(),
                   [](GtkWidget *a, GtkWidget *b) { return a->allocation.x < b->allocation.x; });
  return out;
}

// Labels come back as they were set: with the underscore that marks the mnemonic, or as the stock
// id for a stock button. That is why the tests compare with "_Yes" or GTK_STOCK_CLOSE.
std::vector<std::string> labels_of(GtkWidget *dialog) {
  std::vector<std::string> out;
  for (GtkWidget *b : buttons_of(dialog)) out.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
  return out;
}

GtkWidget *button_labelled(GtkWidget *dialog, const std::string &label) {
  for (GtkWidget *b : buttons_of(dialog))
    if (label == gtk_button_get_label(GTK_BUTTON(b))) return b;
  // Records the failure and lets the test go on, so the caller gets NULL here.
  ADD_FAILURE() << "no button " << label;
  return nullptr;
}

// Gives "" if the window has no default widget or if that widget is not a button.
std::string default_label(GtkWidget *dialog) {
  GtkWidget *w = gtk_window_get_default_widget(GTK_WINDOW(dialog));
  return w && GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : "";
}

// The key goes to the GdkWindow of the toplevel, so the window must be realized by then.
void send_key(GtkWidget *window, guint keyval) { morvek::test::tap_key(gtk_widget_get_window(window), keyval); }

void type_text(GtkWidget *window, const std::string &text) {
  // Works byte by byte, so it suits ASCII text; a UTF-8 character of two bytes would arrive as two
  // keys. The cast keeps bytes above 127 from turning negative.
  for (char c : text) send_key(window, gdk_unicode_to_keyval(guchar(c)));
}

// The texts of the labels of the first table inside widget, each with its row and column.
void collect_table_labels(GtkWidget *widget, std::map<std::string, std::pair<guint, guint>> &out) {
  if (!GTK_IS_CONTAINER(widget)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList *l = children; l; l = l->next) {
    GtkWidget *child = GTK_WIDGET(l->data);
    // Only labels placed directly in a table are recorded. Other children are searched further, so
    // a label elsewhere adds nothing, and every table found below the widget contributes. Two
    // labels with the same text share one entry, where the later one wins.
    if (GTK_IS_TABLE(widget) && GTK_IS_LABEL(child)) {
      guint top = 0, left = 0;
      gtk_container_child_get(GTK_CONTAINER(widget), child, "top-attach", &top, "left-attach", &left, nullptr);
      out[gtk_label_get_text(GTK_LABEL(child))] = {top, left};
    } else {
      collect_table_labels(child, out);
    }
  }
  g_list_free(children);
}

// Captures the critical messages of one log domain while alive.
// The images inside widget that show a 48-pixel icon.
void count_file_icons(GtkWidget *widget, int &count) {
  // Images set from a stock id or an icon name have another storage type and are passed over, so
  // stock pictures on buttons do not count.
  if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_PIXBUF) {
    GdkPixbuf *pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(widget));
    // The height must be exactly 48 while the width may be less: an icon of 36 by 48 counts, one
    // of 48 by 36 does not. The function only adds to count, so the caller has to start it at 0.
    if (pixbuf && gdk_pixbuf_get_width(pixbuf) <= 48 && gdk_pixbuf_get_height(pixbuf) == 48) ++count;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList *l = children; l; l = l->next) count_file_icons(GTK_WIDGET(l->data), count);
  g_list_free(children);
}

class Dialogs : public ::testing::Test {
 protected:
  // The install prefix is computed once, at the library's start-up; the manual and the logo are
  // looked up below it.
  static void SetUpTestSuite() {
    // Must come before the library is initialised, since a later change of the variable would have
    // no effect. The help test builds its pages below this same folder.
    g_setenv("QUEMBRIT_PREFIX", (home() + "/prefix").c_str(), TRUE);
    morvek_vfs_init();
  }
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // The caller owns the returned file and unreferences it. EXPECT is used because ASSERT cannot
  // return from a function that has a result.
  static MorvekFile *file(const std::string &text) {
    MorvekFile *f = morvek::test::file_for(text);
    EXPECT_NE(f, nullptr) << text;
    return f;
  }
  static MorvekVfsInfo *info(const std::string &text) {
    MorvekVfsPath *p = morvek_vfs_path_new(text.c_str(), nullptr);
    // The path is needed only for this call and is released right after. The caller releases the
    // info.
    MorvekVfsInfo *i = morvek_vfs_info_new_for_path(p, nullptr);
    morvek_vfs_path_unref(p);
    EXPECT_NE(i, nullptr) << text;
    return i;
  }

  // The fixture object is made anew for each test, so files left by one test are not seen by the
  // next.
  TempDir dir;
};

// choices is the mask of allowed answers, and buttons lists the labels expected from left to
// right.
struct AskCase {
  const char *message;
  guint choices;
  const char *primary;
  const char *secondary;
  std::vector<std::string> buttons;
};

TEST_F(Dialogs, JobQuestionSplitsTheMessageAndOffersOneButtonPerAllowedAnswerInFixedOrder) {
  const guint all = MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_YES_ALL | MORVEK_VFS_JOB_RESPONSE_NO |
                    MORVEK_VFS_JOB_RESPONSE_CANCEL | MORVEK_VFS_JOB_RESPONSE_NO_ALL | MORVEK_VFS_JOB_RESPONSE_RETRY;
  // The first message has both a colon and a blank line and splits at the colon; the primary text
  // gains a period there. The second has no colon, so it splits at the blank line and loses the
  // two leading blanks of the rest. The third has neither and stays whole. The buttons come in the
  // same order whatever the mask: Retry and No alone still stand as Retry, then No.
  const std::vector<AskCase> cases = {
      {"Failed to open \"a\": Permission denied.\n\nDo you want to skip it?",
       MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_NO | MORVEK_VFS_JOB_RESPONSE_CANCEL,
       "Failed to open \"a\".",
       "Permission denied.\n\nDo you want to skip it?",
       {"_Cancel", "_No", "_Yes"}},
      {"The file \"a\" already exists.\n\n  Do you want to overwrite it?",
       all,
       "The file \"a\" already exists.",
       "Do you want to overwrite it?",
       {"_Cancel", "N_o to all", "_Retry", "_No", "Yes to _all", "_Yes"}},
      {"Nothing more to say",
       MORVEK_VFS_JOB_RESPONSE_RETRY | MORVEK_VFS_JOB_RESPONSE_NO,
       "Nothing more to say",
       "",
       {"_Retry", "_No"}},
  };
  for (const AskCase &c : cases) {
    SCOPED_TRACE(c.message);
    // A new driver for each case, so all_done() below speaks of this case alone.
    DialogDriver driver;
    driver.then([&](GtkWidget *d) {
      EXPECT_TRUE(GTK_IS_MESSAGE_DIALOG(d));
      EXPECT_EQ(string_property(d, "text"), c.primary);
      EXPECT_EQ(string_property(d, "secondary-text"), c.secondary);
      EXPECT_EQ(labels_of(d), c.buttons);
      // The last button added is the default: Return takes the mildest "go on".
      EXPECT_EQ(default_label(d), c.buttons.back());
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
    });
    // Blocks until the step above has answered. The answer it returns is the subject of the next
    // test.
    morvek_dialogs_show_job_ask(nullptr, c.message, MorvekVfsJobResponse(c.choices));
    EXPECT_TRUE(driver.all_done());
  }
}

TEST_F(Dialogs, JobQuestionReturnsExactlyTheClickedAnswerAndCancelWhenDismissed) {
  const guint mask = MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_YES_ALL | MORVEK_VFS_JOB_RESPONSE_NO |
                     MORVEK_VFS_JOB_RESPONSE_CANCEL | MORVEK_VFS_JOB_RESPONSE_NO_ALL | MORVEK_VFS_JOB_RESPONSE_RETRY;
  const std::vector<std::pair<std::string, guint>> clicks = {
      {"_Cancel", MORVEK_VFS_JOB_RESPONSE_CANCEL},      {"N_o to all", MORVEK_VFS_JOB_RESPONSE_NO_ALL},
      {"_Retry", MORVEK_VFS_JOB_RESPONSE_RETRY},        {"_No", MORVEK_VFS_JOB_RESPONSE_NO},
      {"Yes to _all", MORVEK_VFS_JOB_RESPONSE_YES_ALL}, {"_Yes", MORVEK_VFS_JOB_RESPONSE_YES},
  };
  // All six answers are offered each time and one is clicked, so a button wired to its neighbour's
  // answer shows up as a wrong value.
  for (const auto &[label, expected] : clicks) {
    DialogDriver driver;
    driver.then([&](GtkWidget *d) { gtk_button_clicked(GTK_BUTTON(button_labelled(d, label))); });
    EXPECT_EQ(guint(morvek_dialogs_show_job_ask(nullptr, "Question: why", MorvekVfsJobResponse(mask))), expected)
        << label;
  }

  // Closed by the window system, even where Cancel was not among the answers.
  DialogDriver driver;
  // Sends a real delete event through GTK instead of a response, so the path taken by the
  // title-bar button is covered as well.
  driver.then(send_delete);
  EXPECT_EQ(morvek_dialogs_show_job_ask(nullptr, "Question", MORVEK_VFS_JOB_RESPONSE_YES),
            MORVEK_VFS_JOB_RESPONSE_CANCEL);
}

TEST_F(Dialogs, JobQuestionWithAnUnknownAnswerBitComplainsAndOffersOnlyTheKnownOnes) {
  morvek::test::LogCapture log({"Morvek"}, G_LOG_LEVEL_CRITICAL);
  // The expected critical is announced before the call that logs it, and check() at the end
  // compares.
  log.expect("Morvek", G_LOG_LEVEL_CRITICAL, "*morvek_dialogs_show_job_ask*");
  DialogDriver driver;
  driver.then([](GtkWidget *d) {
    EXPECT_EQ(labels_of(d), std::vector<std::string>{"_Yes"});
    gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Yes")));
  });
  // 64 is the bit the dialog does not know. It must neither add a button nor get in the way of the
  // valid answer.
  EXPECT_EQ(morvek_dialogs_show_job_ask(nullptr, "Q", MorvekVfsJobResponse(MORVEK_VFS_JOB_RESPONSE_YES | 64)),
            MORVEK_VFS_JOB_RESPONSE_YES);
  log.check();
}

TEST_F(Dialogs, JobErrorSplitsAtTheFirstColonUnlessTheMessageStartsWithIt) {
  struct Case {
    const char *message, *primary, *secondary;
  };
  // The secondary text gets a period only if it lacks one: "It stopped." stays as it is. A colon
  // at the very start would leave an empty primary text, so that message is not split at all, not
  // even at its second colon.
  const Case cases[] = {
      {"Failed to copy \"a\": No space left on device", "Failed to copy \"a\".", "No space left on device."},
      {"Failed to copy \"a\": It stopped.", "Failed to copy \"a\".", "It stopped."},
      {": starts with a colon: here", ": starts with a colon: here", ""},
      {"No colon at all", "No colon at all", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    GError *error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOSPC, c.message);
    DialogDriver driver;
    driver.then([&](GtkWidget *d) {
      EXPECT_EQ(string_property(d, "text"), c.primary);
      EXPECT_EQ(string_property(d, "secondary-text"), c.secondary);
      GtkWidget *close = button_labelled(d, GTK_STOCK_CLOSE);
      // The Close button carries the Cancel response, although its label says Close.
      EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(d), close), GTK_RESPONSE_CANCEL);
      gtk_button_clicked(GTK_BUTTON(close));
    });
    // The dialog does not take over the error; the test frees it after the call.
    morvek_dialogs_show_job_error(nullptr, error);
    EXPECT_TRUE(driver.all_done());
    g_error_free(error);
  }
}

TEST_F(Dialogs, ReplaceQuestionShowsTheFactsOfBothFilesAndReturnsTheChosenAnswer) {
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "dst").c_str(), 0755);
  write_file(dir / "src/a.txt", "new");
  // 5000 bytes against 3 makes the two size lines differ even if both files carry the same
  // modification time.
  write_file(dir / "dst/a.txt", std::string(5000, 'o'));
  MorvekVfsInfo *src = info(dir / "src/a.txt");
  MorvekVfsInfo *dst = info(dir / "dst/a.txt");

  // The texts as the file objects give them, with the date style of the settings.
  MorvekPreferences *preferences = morvek_preferences_get_default();
  // The dialog reads its date style from these shared settings, so they have to match the style
  // used in facts() below.
  g_object_set(preferences, "misc-date-style", MORVEK_DATE_STYLE_ISO, nullptr);
  auto facts = [](MorvekVfsInfo *i) {
    MorvekFile *f = morvek_file_get_for_info(i);
    gchar *size = morvek_file_get_size_string(f);
    gchar *date = morvek_file_get_date_string(f, MORVEK_FILE_DATE_MODIFIED, MORVEK_DATE_STYLE_ISO);
    std::string text = std::string("Size: ") + size + "\nModified: " + date;
    g_free(size);
    g_free(date);
    g_object_unref(f);
    return text;
  };
  const std::string src_facts = facts(src), dst_facts = facts(dst);
  // If both texts were equal, the cell map would have a single entry for them and swapped files
  // could go unnoticed.
  ASSERT_NE(src_facts, dst_facts);

  const std::vector<std::pair<std::string, MorvekVfsJobResponse>> clicks = {
      {GTK_STOCK_CANCEL, MORVEK_VFS_JOB_RESPONSE_CANCEL},
      {"_Skip", MORVEK_VFS_JOB_RESPONSE_NO},
      {"Replace _All", MORVEK_VFS_JOB_RESPONSE_YES_ALL},
      {"_Replace", MORVEK_VFS_JOB_RESPONSE_YES},
  };
  for (const auto &[label, expected] : clicks) {
    DialogDriver driver;
    driver.then([&](GtkWidget *d) {
      EXPECT_EQ(string_property(d, "title"), "Confirm to replace files");
      // The order and the labels are checked for every click, since the dialog is built anew each
      // time.
      EXPECT_EQ(labels_of(d), (std::vector<std::string>{GTK_STOCK_CANCEL, "_Skip", "Replace _All", "_Replace"}));
      EXPECT_EQ(default_label(d), "_Replace");
      std::map<std::string, std::pair<guint, guint>> cells;
      collect_table_labels(gtk_dialog_get_content_area(GTK_DIALOG(d)), cells);
      // The existing file (the target) stands under the question about it, the source below.
      const std::map<std::string, std::pair<guint, guint>> expected_cells = {
          {"This folder already contains a file \"a.txt\".", {0, 1}},
          {"Do you want to replace the existing file", {1, 1}},
          {dst_facts, {2, 2}},
          {"with the following file?", {3, 1}},
          {src_facts, {4, 2}},
      };
      // The whole map is compared, so an additional label in the table fails the test just as a
      // missing one does.
      EXPECT_EQ(cells, expected_cells);
      // Each file stands with its icon from the icon factory.
      int icons = 0;
      count_file_icons(gtk_dialog_get_content_area(GTK_DIALOG(d)), icons);
      // One icon for the existing file and one for its replacement.
      EXPECT_EQ(icons, 2);
      gtk_button_clicked(GTK_BUTTON(button_labelled(d, label)));
    });
    EXPECT_EQ(morvek_dialogs_show_job_ask_replace(nullptr, src, dst), expected) << label;
  }

  DialogDriver driver;
  driver.then(send_delete);
  // Closing the window has to count as Cancel; anything else could overwrite a file nobody agreed
  // to replace.
  EXPECT_EQ(morvek_dialogs_show_job_ask_replace(nullptr, src, dst), MORVEK_VFS_JOB_RESPONSE_CANCEL);

  // Getting the default settings returned a reference, which is given back here.
  g_object_unref(preferences);
  morvek_vfs_info_unref(src);
  morvek_vfs_info_unref(dst);
}

TEST_F(Dialogs, ErrorDialogAppendsPeriodsAndSitsOnTheWindowOfItsParentWidget) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(window), button);
  GError *error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_ACCES, "Permission denied");

  struct Case {
    gpointer parent;
    GtkWindow *transient_for;
  };
  // The parent may be nothing, a screen or any widget. Only the widget gives the dialog a window
  // to sit on, and that is the toplevel around the button, not the button itself.
  for (const Case &c :
       {Case{nullptr, nullptr}, Case{gdk_screen_get_default(), nullptr}, Case{button, GTK_WINDOW(window)}}) {
    DialogDriver driver;
    driver.then([&](GtkWidget *d) {
      EXPECT_EQ(string_property(d, "text"), "Could not open \"x\".");
      EXPECT_EQ(string_property(d, "secondary-text"), "Permission denied.");
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), c.transient_for);
      EXPECT_EQ(labels_of(d), std::vector<std::string>{GTK_STOCK_CLOSE});
      gtk_button_clicked(GTK_BUTTON(buttons_of(d)[0]));
    });
    // The message is a printf format: "x" is filled in first and the period follows, giving: Could
    // not open "x".
    morvek_dialogs_show_error(c.parent, error, "Could not open \"%s\"", "x");
    EXPECT_TRUE(driver.all_done());
  }

  // Without an error there is no secondary text.
  DialogDriver driver;
  driver.then([](GtkWidget *d) {
    EXPECT_EQ(string_property(d, "text"), "Nothing.");
    EXPECT_EQ(string_property(d, "secondary-text"), "");
    send_delete(d);
  });
  morvek_dialogs_show_error(nullptr, nullptr, "Nothing");

  g_error_free(error);
  gtk_widget_destroy(window);
}

TEST_F(Dialogs, RenamePreselectsTheNameWithoutItsLastExtension) {
  struct Case {
    const char *name;
    bool folder;
    int selected;  // characters, -1 for no selection
  };
  // "archive.tar.gz" selects 11 characters, up to the last dot. "naïve" counts as 5 although it
  // takes 6 bytes. The leading dot of ".hidden" starts no extension, "README" has none, and the
  // dot in the folder name "a.b" is not treated as one.
  const Case cases[] = {
      {"archive.tar.gz", false, 11}, {"naïve.txt", false, 5}, {".hidden", false, -1},
      {"README", false, -1},         {"a.b", true, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    if (c.folder)
      mkdir(path.c_str(), 0755);
    else
      write_file(path, "x");
    MorvekFile *f = file(path);
    DialogDriver driver;
    driver.then([&](GtkWidget *d) {
      EXPECT_EQ(string_property(d, "title"), std::string("Rename \"") + c.name + "\"");
      GtkWidget *entry = morvek::test::find_first(d, GTK_TYPE_ENTRY);
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), c.name);
      gint start = 0, end = 0;
      const bool selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end);
      if (c.selected < 0) {
        // Nothing chosen by the dialog; the toolkit's own focus handling may select it all.
        if (selected) {
          // A selection is accepted here only if it covers the full name, from 0 to its length in
          // characters.
          EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, int(g_utf8_strlen(c.name, -1))));
        }
      } else {
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), entry);
        EXPECT_TRUE(selected);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, c.selected);
      }
      gtk_button_clicked(GTK_BUTTON(button_labelled(d, GTK_STOCK_CANCEL)));
    });
    // Cancel returns FALSE and must leave the file under its old name.
    EXPECT_FALSE(morvek_dialogs_show_rename_file(nullptr, f));
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    g_object_unref(f);
  }
}

TEST_F(Dialogs, RenameByTypingOverTheSelectionAndPressingReturn) {
  write_file(dir / "photo.tar.gz", "data");
  MorvekFile *f = file(dir / "photo.tar.gz");
  DialogDriver driver;
  driver.then([](GtkWidget *d) {
    // The dialog opens with "photo.tar" selected, so the typed word replaces those 9 characters
    // and only ".gz" remains: the result is "holiday.gz".
    type_text(d, "holiday");
    // Return triggers the default action, so no button has to be clicked.
    send_key(d, GDK_Return);
  });
  EXPECT_TRUE(morvek_dialogs_show_rename_file(nullptr, f));
  EXPECT_EQ(read_file(dir / "holiday.gz"), "data");
  EXPECT_NE(access((dir / "photo.tar.gz").c_str(), F_OK), 0);
  // The file object follows the rename and reports the new name without being looked up again.
  EXPECT_STREQ(morvek_file_get_display_name(f), "holiday.gz");
  g_object_unref(f);
}

TEST_F(Dialogs, RenameRefusesASlashAndTreatsAnUnchangedNameAsNoRename) {
  write_file(dir / "keep.txt", "k");
  MorvekFile *f = file(dir / "keep.txt");

  // A name with a slash would put the file in another folder: it is refused and reported.
  DialogDriver driver;
  // Both steps belong to the single call below: the first answers the rename dialog, the second
  // the error dialog that comes after it.
  driver.then([](GtkWidget *d) {
    gtk_entry_set_text(GTK_ENTRY(morvek::test::find_first(d, GTK_TYPE_ENTRY)), "sub/keep.txt");
    gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Rename")));
  });
  driver.then([](GtkWidget *d) {
    EXPECT_EQ(string_property(d, "text"), "Failed to rename \"keep.txt\".");
    EXPECT_EQ(string_property(d, "secondary-text"), "Invalid file name.");
    gtk_button_clicked(GTK_BUTTON(buttons_of(d)[0]));
  });
  EXPECT_FALSE(morvek_dialogs_show_rename_file(nullptr, f));
  EXPECT_EQ(driver.answered(), 2);
  EXPECT_EQ(read_file(dir / "keep.txt"), "k");

  // Confirming the old name renames nothing and reports nothing.
  DialogDriver unchanged;
  // The first driver is still alive and polls as well, but its queue is empty. It would object
  // only to a dialog that stays open for more than 1000 of its ticks.
  unchanged.then([](GtkWidget *d) { gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Rename"))); });
  EXPECT_FALSE(morvek_dialogs_show_rename_file(nullptr, f));
  // Lets work that is still queued run before the file is checked.
  morvek::test::flush_main_loop();
  EXPECT_EQ(unchanged.answered(), 1);
  EXPECT_EQ(read_file(dir / "keep.txt"), "k");
  g_object_unref(f);

  // A plain string (a bookmark name) may hold a slash; unchanged text is still no answer.
  DialogDriver strings;
  // The two steps serve two separate calls, in the order they were queued: the first call changes
  // the text, the second confirms it unchanged and gets NULL.
  strings.then([](GtkWidget *d) {
    EXPECT_EQ(morvek::test::find_first(d, GTK_TYPE_ENTRY) != nullptr, true);
    gtk_entry_set_text(GTK_ENTRY(morvek::test::find_first(d, GTK_TYPE_ENTRY)), "Music/Jazz");
    gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Rename")));
  });
  strings.then([](GtkWidget *d) { gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Rename"))); });
  // The returned string belongs to the caller.
  gchar *text = morvek_dialogs_show_rename_string(nullptr, "Music");
  EXPECT_STREQ(text, "Music/Jazz");
  g_free(text);
  EXPECT_EQ(morvek_dialogs_show_rename_string(nullptr, "Music"), nullptr);
}

// The manual opens in the configured web browser, which here is a script that writes down the
// words it was started with, one per line.
TEST_F(Dialogs, HelpOpensTheBestLocalisedPageInTheWebBrowserAsOneArgument) {
  const std::string prefix = home() + "/prefix";
  const std::string html = std::string(extra_resource_get_install_dir(EXTRA_RESOURCE_DATA_DIR)) + "/doc/Quembrit/html";
  // Makes sure the library uses the test's prefix before any page is written below it.
  ASSERT_EQ(html, prefix + "/share/doc/Quembrit/html");
  // The pages are spread so that each lookup ends at another level. With the locale de_DE.utf8,
  // "index" is found in de_DE.utf8 although de has it too, "guide" is found in de before C, and
  // "only-c" only in C.
  for (const char *page : {"de_DE.utf8/index", "de/index", "de/guide", "C/guide", "C/only-c"}) {
    const std::string p = html + "/" + page + ".html";
    // Creates the folder part of the page's path, which is everything before the last slash.
    ASSERT_EQ(g_mkdir_with_parents(p.substr(0, p.rfind('/')).c_str(), 0755), 0);
    write_file(p, "<html></html>");
  }
  const std::string record = dir / "browser-args";
  const std::string browser = dir / "browser";
  // The script writes to a .tmp file and renames it when done. The test waits for the record to
  // exist, so it must not appear half written.
  write_file(browser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".tmp\nmv " + record +
                          ".tmp " + record + "\n");
  chmod(browser.c_str(), 0755);
  g_mkdir_with_parents((home() + "/.config/yorb4").c_str(), 0755);
  // Names the script as the web browser in the settings the help function goes by.
  write_file(home() + "/.config/yorb4/helpers.rc", "WebBrowser=" + browser + "\n");

  // The lookup depends on this locale, so without it installed the test stops here instead of
  // checking the wrong folders.
  ASSERT_NE(setlocale(LC_ALL, "de_DE.utf8"), nullptr);
  struct Case {
    const char *page, *anchor;
    std::string expected;  // the browser's arguments, one per line; empty when it must not start
  };
  // Each argument ends in a newline in the record, so an anchor that was split at its blank would
  // show as two lines. The anchor with shell characters has to arrive as it is, in one piece.
  // Without an anchor there is no "#" in the address.
  const Case cases[] = {
      {nullptr, "start", html + "/de_DE.utf8/index.html#start\n"},
      {"guide", nullptr, html + "/de/guide.html\n"},
      {"only-c", "a b;$(touch x)", html + "/C/only-c.html#a b;$(touch x)\n"},
      {"missing", nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page ? c.page : "(index)");
    // Removes the record of the previous case, so that its existence later means that this case
    // started the browser.
    unlink(record.c_str());
    morvek::test::LogCapture log({"Morvek"}, G_LOG_LEVEL_CRITICAL);
    // For a page found nowhere, the critical names the path below C, the last folder tried.
    if (c.expected.empty())
      log.expect("Morvek", G_LOG_LEVEL_CRITICAL, "Failed to access help file " + html + "/C/missing.html");
    morvek_dialogs_show_help(nullptr, c.page, c.anchor);
    // Nothing signals that the browser was not started, so the loop simply runs for a while to let
    // a wrong start show itself. Where a start is expected, the wait ends as soon as the record
    // exists.
    if (c.expected.empty())
      morvek::test::run_main_loop_for(500);
    else
      morvek::test::wait_until([&] { return access(record.c_str(), F_OK) == 0; }, 10000);
    EXPECT_EQ(read_file(record), c.expected);
    log.check();
  }
  EXPECT_NE(access((dir / "x").c_str(), F_OK), 0);
  // The locale holds for the whole process, so it is put back for the tests that follow.
  setlocale(LC_ALL, "C");
}

TEST_F(Dialogs, AboutShowsTheProgramWithItsLogoEvenWithoutTheImageFile) {
  // The driver looks only for about dialogs here, so step code can cast without checking.
  DialogDriver driver(GTK_TYPE_ABOUT_DIALOG);
  driver.then([](GtkWidget *d) {
    GtkAboutDialog *about = GTK_ABOUT_DIALOG(d);
    EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Quembrit");
    EXPECT_STREQ(gtk_about_dialog_get_comments(about), "Quembrit is fast\nforked from 3 others.");
    EXPECT_STREQ(gtk_about_dialog_get_version(about), "1.0.2");
    EXPECT_NE(std::string(gtk_about_dialog_get_license(about)).find("GNU General Public License"), std::string::npos);
    // A logo has to be there although the test puts no image below the prefix.
    EXPECT_TRUE(GDK_IS_PIXBUF(gtk_about_dialog_get_logo(about)));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  });
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_modal(GTK_WINDOW(window), FALSE);
  // The comment text is a printf format, so the 3 takes the place of %d in the string checked
  // above.
  morvek_dialogs_show_about(GTK_WINDOW(window), "Quembrit", "Quembrit is fast\nforked from %d others.", 3);
  EXPECT_TRUE(driver.all_done());
  gtk_widget_destroy(window);
}

}  // namespace

// A name without blanks cannot break between words: every dialog must still fit the screen,
// its buttons within reach.
TEST_F(Dialogs, AnUnbreakableNameKeepsEveryDialogWithinTheScreen) {
  // 251 letters and the 4 of ".txt" make 255 bytes, the longest file name Linux allows.
  const std::string name = std::string(251, 'w') + ".txt";
  ASSERT_EQ(name.size(), 255u);
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "dst").c_str(), 0755);
  write_file(dir / ("src/" + name), "new");
  write_file(dir / ("dst/" + name), "old");
  MorvekVfsInfo *src = info(dir / ("src/" + name));
  MorvekVfsInfo *dst = info(dir / ("dst/" + name));
  MorvekFile *f = file(dir / ("dst/" + name));
  GError *error = g_error_new(G_FILE_ERROR, G_FILE_ERROR_NOSPC, "Failed to copy \"%s\": No space left on device",
                              name.c_str());
  // The name stands before the colon, so it ends up in the primary text of the question.
  const std::string question = "Could not read \"" + name + "\": Permission denied\n\nDo you want to skip it?";

  struct Case {
    const char *what;
    std::function<void()> show;
  };
  // Each entry wraps a call with its own arguments, so one loop can treat all the dialogs alike.
  // error is shared by two of them and freed after the loop.
  const Case cases[] = {
      {"error", [&] { morvek_dialogs_show_error(nullptr, error, "Failed to open \"%s\"", name.c_str()); }},
      {"job question",
       [&] {
         morvek_dialogs_show_job_ask(nullptr, question.c_str(),
                                     MorvekVfsJobResponse(MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_NO |
                                                          MORVEK_VFS_JOB_RESPONSE_CANCEL));
       }},
      {"job error", [&] { morvek_dialogs_show_job_error(nullptr, error); }},
      {"replace question", [&] { morvek_dialogs_show_job_ask_replace(nullptr, src, dst); }},
      {"rename", [&] { morvek_dialogs_show_rename_file(nullptr, f); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DialogDriver driver;
    gint width = 0, screen_width = 0;
    driver.then([&](GtkWidget *d) {
      GtkRequisition requisition;
      // Asks for the size the dialog wants, not the one it was given, which might already have
      // been cut to fit the screen.
      gtk_widget_size_request(d, &requisition);
      width = requisition.width;
      screen_width = gdk_screen_get_width(gtk_widget_get_screen(d));
      send_delete(d);
    });
    c.show();
    // Both numbers start at 0 and are set in the step, so if no dialog came up these checks fail
    // instead of passing by accident.
    EXPECT_GT(width, 0);
    EXPECT_LT(width, screen_width);
  }
  g_error_free(error);
  g_object_unref(f);
  morvek_vfs_info_unref(src);
  morvek_vfs_info_unref(dst);
}

// A path may be thousands of characters long (a deep tree names its files that way): wrapped whole,
// it would make a dialog taller than the screen. Every dialog stays within the screen and still
// shows where the path starts and how it ends.
TEST_F(Dialogs, AVeryLongPathKeepsEveryDialogWithinTheScreen) {
  // Ten characters, then "/d" 1995 times to reach 4000, then ten more: 4010 in all. No such file
  // is made, since the path appears only in messages.
  std::string path = "/tmp/start";
  while (path.size() < 4000) path += "/d";
  path += "/last-name";
  // The path stands in the message twice, before the first colon and after it, so both the primary
  // and the secondary text are very long.
  GError *error = g_error_new(G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG, "Failed to determine file info for \"%s\": "
                              "%s: File name too long", path.c_str(), path.c_str());
  const std::string question = "Failed to remove \"" + path + "\": Directory not empty\n\nDo you want to skip it?";

  struct Case {
    const char *what;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"error", [&] { morvek_dialogs_show_error(nullptr, error, "Failed to open \"%s\"", path.c_str()); }},
      {"job question",
       [&] {
         morvek_dialogs_show_job_ask(nullptr, question.c_str(),
                                     MorvekVfsJobResponse(MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_CANCEL));
       }},
      {"job error", [&] { morvek_dialogs_show_job_error(nullptr, error); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DialogDriver driver;
    GtkRequisition requisition = {0, 0};
    gint screen_width = 0, screen_height = 0;
    std::string shown;
    driver.then([&](GtkWidget *d) {
      gtk_widget_size_request(d, &requisition);
      screen_width = gdk_screen_get_width(gtk_widget_get_screen(d));
      screen_height = gdk_screen_get_height(gtk_widget_get_screen(d));
      // Joins both texts, so the beginning and the end of the path may be found in either of them.
      shown = string_property(d, "text") + "\n" + string_property(d, "secondary-text");
      send_delete(d);
    });
    c.show();
    EXPECT_GT(requisition.height, 0);
    EXPECT_LT(requisition.width, screen_width);
    // Stricter than fitting the screen: on one 768 pixels high the dialog must stay below 576.
    EXPECT_LT(requisition.height, screen_height * 3 / 4);
    // The middle of the path may be dropped, but both ends must survive, since they tell the user
    // where the file lies and what it is called.
    EXPECT_NE(shown.find("/tmp/start/d/d"), std::string::npos) << shown;
    EXPECT_NE(shown.find("d/d/last-name"), std::string::npos) << shown;
  }
  g_error_free(error);
}

// The names in folder as `ls -b` writes them: bytes outside printable ASCII as octal escapes.
std::string names_escaped(const std::string &folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty string, because both the loop and the close
  // check the handle.
  GDir *handle = g_dir_open(folder.c_str(), 0, nullptr);
  for (const gchar *name; handle && (name = g_dir_read_name(handle));) {
    std::string out;
    // The bytes are read as unsigned. A negative char would be widened with its sign and printed
    // as a long octal number instead of three digits.
    for (const unsigned char c : std::string(name)) {
      // Byte 0xff becomes \377. A backslash is escaped too, as \134, so it cannot be mistaken for
      // the start of an escape; a blank stays as it is.
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        out += char(c);
      } else {
        char buffer[8];
        snprintf(buffer, sizeof buffer, "\\%03o", c);
        out += buffer;
      }
    }
    names.push_back(out);
  }
  if (handle) g_dir_close(handle);
  // A folder is read in no fixed order, so the names are sorted to make the result comparable.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string &n : names) joined += (joined.empty() ? "" : " ") + n;
  return joined;
}

// A name on disk that is no valid UTF-8 shows its stray bytes as U+FFFD: what the user did not
// edit keeps its bytes, only the typed part is new.
TEST_F(Dialogs, RenameKeepsTheStrayBytesThatWereNotEdited) {
  // The stray bytes are 0xff and 0xfe, which never occur in UTF-8. Octal escapes stop after three
  // digits, so the "b" that follows is safe from being read as part of the byte.
  const std::string raw = "a\377\376b.txt";
  const std::string mark = "\xEF\xBF\xBD";  // how each stray byte shows
  struct Case {
    const char *what;
    std::string typed;
    const char *on_disk;
  };
  // With one of the two marks deleted, the one that is left stands for the first stray byte, \377.
  // Where no mark is left, as in "clean.txt", no old byte may come back.
  const Case cases[] = {
      {"new extension", "a" + mark + mark + "b.md", "a\\377\\376b.md"},
      {"prefix", "new-a" + mark + mark + "b.txt", "new-a\\377\\376b.txt"},
      {"one stray byte deleted", "a" + mark + "b.txt", "a\\377b.txt"},
      {"stray bytes typed over", "clean.txt", "clean.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case holds just this one file, so comparing the full list of names
    // also proves that the old name is gone.
    TempDir folder;
    write_file(folder / raw, "data");
    MorvekFile *f = file(folder / raw);
    DialogDriver driver;
    driver.then([&](GtkWidget *d) {
      // Replaces the whole text at once, so the dialog cannot watch single edits and has to work
      // out from the old and the new text which parts were kept.
      gtk_entry_set_text(GTK_ENTRY(morvek::test::find_first(d, GTK_TYPE_ENTRY)), c.typed.c_str());
      gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Rename")));
    });
    EXPECT_TRUE(morvek_dialogs_show_rename_file(nullptr, f));
    EXPECT_EQ(names_escaped(folder.path()), c.on_disk);
    g_object_unref(f);
  }
}
