/*
 * Drives a history object the way a window drives its navigator and checks the back and forward
 * lists, the two actions and their menus. The fixture stands in for the window: when the history
 * emits "change-directory", the handler notes the folder in asked and sets it on the history. A
 * jump is therefore judged twice, by what was asked for and by the current folder and lists
 * afterwards. Folders go by their index in folders, so visit(0) goes to "one" and visit(3) to
 * "four". No main loop runs here, because the results are there when each call returns.
 */
#include "window/history.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// Keeps the list order, which the tests compare, and gives an empty vector for a null list. The
// list is only read, not freed.
std::vector<std::string> names(GList *files) {
  std::vector<std::string> out;
  for (GList *lp = files; lp; lp = lp->next) out.push_back(morvek_file_get_display_name(MORVEK_FILE(lp->data)));
  return out;
}

// With the defaulted operator== a whole menu can be checked in one EXPECT_EQ on vectors, order and
// count included.
struct MenuItem {
  std::string label;
  // Steps from the current folder, 1 for the nearest entry. An item without this data reads as 0,
  // so it cannot pass for a first step.
  guint index;
  bool has_image;
  bool operator==(const MenuItem &) const = default;
};

// The items must be image menu items with a label as direct child. gtk_container_get_children
// returns a new list of borrowed widgets, so just the list is freed.
std::vector<MenuItem> items_of(GtkWidget *menu) {
  std::vector<MenuItem> out;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *lp = children; lp; lp = lp->next) {
    GtkWidget *item = GTK_WIDGET(lp->data);
    out.push_back({gtk_label_get_label(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item)))),
                   GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "morvek-history-index")),
                   gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(item)) != nullptr});
  }
  g_list_free(children);
  return out;
}

// Counts from 0 while the stored index counts from 1: nth_item(menu, 1) is the entry with index 2.
// The widget still belongs to the menu.
GtkWidget *nth_item(GtkWidget *menu, guint n) {
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget *item = GTK_WIDGET(g_list_nth_data(children, n));
  g_list_free(children);
  return item;
}

class HistoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    history = morvek_history_new();
    group = gtk_action_group_new("window");
    // The group is new and empty, so the lookups below find the actions only because this puts
    // them there. Both pointers are borrowed from the group, and TearDown does not release them.
    g_object_set(history, "action-group", group, nullptr);
    back = gtk_action_group_get_action(group, "back");
    forward = gtk_action_group_get_action(group, "forward");
    // Answer "change-directory" the way the window does: by setting the folder back.
    g_signal_connect(history, "change-directory",
                     G_CALLBACK(+[](MorvekNavigator *nav, MorvekFile *dir, HistoryTest *t) {
                       t->asked.push_back(morvek_file_get_display_name(dir));
                       morvek_navigator_set_current_directory(nav, dir);
                     }),
                     this);
    g_signal_connect(history, "notify::current-directory", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }),
                     &notifies);
    // The order of the names fixes the indices that visit() takes.
    for (const char *name : {"one", "two", "three", "four"}) {
      const std::string where = dir / name;
      mkdir(where.c_str(), 0755);
      MorvekVfsPath *path = morvek_vfs_path_new(where.c_str(), nullptr);
      folders.push_back(morvek_file_get_for_path(path, nullptr));
      morvek_vfs_path_unref(path);
      ASSERT_NE(folders.back(), nullptr);
    }
  }

  void TearDown() override {
    g_object_unref(history);
    g_object_unref(group);
    for (MorvekFile *f : folders) g_object_unref(f);
  }

  // Comes from outside and is not a request by the history itself, so it leaves asked alone.
  void visit(int n) { morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(history), folders[n]); }
  std::string current() {
    MorvekFile *file = morvek_navigator_get_current_directory(MORVEK_NAVIGATOR(history));
    return file ? morvek_file_get_display_name(file) : "(none)";
  }
  std::vector<std::string> back_list() { return names(_morvek_history_get_back_list(history)); }
  std::vector<std::string> forward_list() { return names(_morvek_history_get_forward_list(history)); }
  bool can_go_back() { return gtk_action_get_sensitive(back); }
  bool can_go_forward() { return gtk_action_get_sensitive(forward); }
  // Hands the action an empty menu through "show-menu" and lets the handler fill it. The reference
  // taken here keeps the menu for the test, which has to destroy and release what collects in
  // menus.
  GtkWidget *menu_of(GtkAction *action) {
    GtkWidget *menu = gtk_menu_new();
    g_object_ref_sink(menu);
    g_signal_emit_by_name(action, "show-menu", menu);
    menus.push_back(menu);
    return menu;
  }

  TempDir dir;
  MorvekHistory *history = nullptr;
  GtkActionGroup *group = nullptr;
  GtkAction *back = nullptr, *forward = nullptr;
  std::vector<MorvekFile *> folders;
  std::vector<std::string> asked;
  int notifies = 0;
  std::vector<GtkWidget *> menus;
};

TEST_F(HistoryTest, VisitsFillTheBackListAndTheActionsGoOneStep) {
  EXPECT_FALSE(can_go_back());
  EXPECT_FALSE(can_go_forward());
  visit(0);
  EXPECT_FALSE(can_go_back()) << "nothing before the first folder";
  visit(1);
  visit(2);
  EXPECT_EQ(back_list(), (std::vector<std::string>{"two", "one"}));
  EXPECT_TRUE(can_go_back());
  EXPECT_EQ(notifies, 3);

  visit(2);
  EXPECT_EQ(notifies, 3) << "the folder already current changes nothing";

  gtk_action_activate(back);
  EXPECT_EQ(current(), "two");
  EXPECT_EQ(asked, (std::vector<std::string>{"two"}));
  EXPECT_EQ(forward_list(), (std::vector<std::string>{"three"}));
  EXPECT_TRUE(can_go_forward());

  // Going forward undoes the step back: the back list is {"two", "one"} again, and the forward
  // list is empty, which also turns the forward action off.
  gtk_action_activate(forward);
  EXPECT_EQ(current(), "three");
  EXPECT_EQ(asked, (std::vector<std::string>{"two", "three"}));
  EXPECT_TRUE(forward_list().empty());
  EXPECT_FALSE(can_go_forward());
  EXPECT_EQ(back_list(), (std::vector<std::string>{"two", "one"}));
}

TEST_F(HistoryTest, TheBackMenuJumpsSeveralSteps) {
  visit(0);
  visit(1);
  visit(2);
  GtkWidget *menu = menu_of(back);
  EXPECT_EQ(items_of(menu), (std::vector<MenuItem>{{"two", 1, true}, {"one", 2, true}}));
  EXPECT_TRUE(items_of(menu_of(forward)).empty());

  // The second entry, "one", has index 2. The jump is a single request, so asked holds "one" and
  // not the "two" in between, which lands on the forward list before "three".
  gtk_menu_item_activate(GTK_MENU_ITEM(nth_item(menu, 1)));
  EXPECT_EQ(current(), "one");
  EXPECT_EQ(asked, (std::vector<std::string>{"one"}));
  EXPECT_EQ(forward_list(), (std::vector<std::string>{"two", "three"}));
  EXPECT_TRUE(back_list().empty());
  EXPECT_FALSE(can_go_back());
  EXPECT_TRUE(can_go_forward());

  GtkWidget *ahead = menu_of(forward);
  EXPECT_EQ(items_of(ahead), (std::vector<MenuItem>{{"two", 1, true}, {"three", 2, true}}));
  gtk_menu_item_activate(GTK_MENU_ITEM(nth_item(ahead, 1)));
  EXPECT_EQ(current(), "three");
  EXPECT_EQ(back_list(), (std::vector<std::string>{"two", "one"}));

  // More steps than entries stops at the far end.
  morvek_history_go_back(history, 10);
  // Two entries lay behind "three", so asking for 10 steps ends at the older of them.
  EXPECT_EQ(current(), "one");
  for (GtkWidget *m : menus) {
    gtk_widget_destroy(m);
    g_object_unref(m);
  }
}

TEST_F(HistoryTest, NewFolderDropsTheForwardListAndTheNextOneMovesForward) {
  visit(0);
  visit(1);
  visit(2);
  morvek_history_go_back(history, 2);
  ASSERT_EQ(forward_list(), (std::vector<std::string>{"two", "three"}));

  // Visiting the nearest forward entry keeps the rest of the forward list.
  visit(1);
  EXPECT_EQ(current(), "two");
  EXPECT_EQ(forward_list(), (std::vector<std::string>{"three"}));
  EXPECT_EQ(back_list(), (std::vector<std::string>{"one"}));

  // From "two" the nearest forward entry is "three", so "four" starts a new branch: the forward
  // list is dropped and "two" joins the back list.
  visit(3);
  EXPECT_TRUE(forward_list().empty());
  EXPECT_FALSE(can_go_forward());
  EXPECT_EQ(back_list(), (std::vector<std::string>{"two", "one"}));
}

TEST_F(HistoryTest, DeletedFoldersDropOutOfBothLists) {
  visit(0);
  visit(1);
  visit(2);
  // Going to "two" from "three" this way is a new visit and not a step back, although "two" is the
  // nearest back entry. After "four" the back list is two, three, two, one, and one step back
  // leaves three, two, one.
  visit(1);
  visit(3);
  morvek_history_go_back(history, 1);
  ASSERT_EQ(current(), "two");
  ASSERT_EQ(back_list(), (std::vector<std::string>{"three", "two", "one"}));
  ASSERT_EQ(forward_list(), (std::vector<std::string>{"four"}));
  // The destroyed "two" is the current folder and also an entry further back. That entry goes, and
  // with "four" goes the whole forward list.
  morvek_file_destroy(folders[1]);
  morvek_file_destroy(folders[3]);
  EXPECT_EQ(back_list(), (std::vector<std::string>{"three", "one"}));
  EXPECT_TRUE(forward_list().empty());
  EXPECT_FALSE(can_go_forward());
  morvek_file_destroy(folders[2]);
  morvek_file_destroy(folders[0]);
  EXPECT_TRUE(back_list().empty());
  EXPECT_FALSE(can_go_back());
}

TEST_F(HistoryTest, ActionsMoveBetweenGroupsWithTheirAccelerators) {
  ASSERT_NE(back, nullptr);
  ASSERT_NE(forward, nullptr);
  EXPECT_TRUE(MORVEK_IS_HISTORY_ACTION(back));
  struct Expect {
    GtkAction *action;
    const char *label, *tooltip, *stock;
    guint key;
  };
  for (const Expect &e :
       {Expect{back, "Back", "Go to the previous visited folder", "gtk-go-back", GDK_KEY_Left},
        Expect{forward, "Forward", "Go to the next visited folder", "gtk-go-forward", GDK_KEY_Right}}) {
    gchar *label = nullptr, *tooltip = nullptr;
    g_object_get(e.action, "label", &label, "tooltip", &tooltip, nullptr);
    EXPECT_STREQ(label, e.label);
    EXPECT_STREQ(tooltip, e.tooltip);
    EXPECT_STREQ(gtk_action_get_stock_id(e.action), e.stock);
    g_free(label);
    g_free(tooltip);
    GtkAccelKey key{};
    // The shortcut is looked up in the global accelerator map under the action's path;
    // GDK_MOD1_MASK stands for Alt.
    ASSERT_TRUE(gtk_accel_map_lookup_entry(gtk_action_get_accel_path(e.action), &key));
    EXPECT_EQ(key.accel_key, e.key);
    EXPECT_EQ(key.accel_mods, GDK_MOD1_MASK);
  }

  int group_notifies = 0;
  g_signal_connect(history, "notify::action-group", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }),
                   &group_notifies);
  g_object_set(history, "action-group", group, nullptr);
  EXPECT_EQ(group_notifies, 0);
  GtkActionGroup *other = gtk_action_group_new("other");
  morvek_history_set_action_group(history, other);
  EXPECT_EQ(group_notifies, 1);
  // The same action objects move over, so the pointers taken in SetUp stay good while the old
  // group no longer finds them.
  EXPECT_EQ(gtk_action_group_get_action(group, "back"), nullptr);
  EXPECT_EQ(gtk_action_group_get_action(other, "back"), back);
  EXPECT_EQ(gtk_action_group_get_action(other, "forward"), forward);
  GtkActionGroup *got = nullptr;
  g_object_get(history, "action-group", &got, nullptr);
  EXPECT_EQ(got, other);
  g_object_unref(got);
  g_object_unref(other);
}

TEST_F(HistoryTest, ToolButtonMenuIsMadeFreshEachTimeItShows) {
  visit(0);
  visit(1);
  GtkWidget *button = gtk_action_create_tool_item(back);
  g_object_ref_sink(button);
  ASSERT_TRUE(GTK_IS_MENU_TOOL_BUTTON(button));
  GtkWidget *before = gtk_menu_tool_button_get_menu(GTK_MENU_TOOL_BUTTON(button));
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(items_of(before).empty());

  g_signal_emit_by_name(button, "show-menu");
  GtkWidget *menu = gtk_menu_tool_button_get_menu(GTK_MENU_TOOL_BUTTON(button));
  EXPECT_EQ(items_of(menu), (std::vector<MenuItem>{{"one", 1, true}}));
  visit(2);
  g_signal_emit_by_name(button, "show-menu");
  // Read again after the emission, since the button may hold another menu object by then. It lists
  // two entries and not three, so nothing from the earlier showing was kept.
  menu = gtk_menu_tool_button_get_menu(GTK_MENU_TOOL_BUTTON(button));
  EXPECT_EQ(items_of(menu), (std::vector<MenuItem>{{"two", 1, true}, {"one", 2, true}}));
  gtk_widget_destroy(button);
  g_object_unref(button);
}

}  // namespace
