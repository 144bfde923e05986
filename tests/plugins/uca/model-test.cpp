// The custom actions model: its update rules, its rows as a tree model, and which actions fit a
// selection.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tests/plugins/uca/uca-test.h"

namespace {

using namespace uca_test;

TEST(UcaModel, UpdateNormalisesPatternsAndUnsetsEmptyTexts) {
  use_plugin();
  struct Case {
    const char *patterns;
    const char *stored;
  };
  // Patterns are split at semicolons and trimmed, and an empty piece is dropped, while no patterns
  // at all become "*". A piece holding only blanks is different: it is trimmed to nothing but
  // keeps its place, so "*.jpg; " ends up as "*.jpg;".
  const Case cases[] = {
      {nullptr, "*"}, {"", "*"}, {"*.jpg;;*.png", "*.jpg;*.png"}, {"*.jpg; ", "*.jpg;"}, {" a ;b\t", "a;b"},
  };
  MorvekUcaModel *model = morvek_uca_model_get_default();
  for (const Case &c : cases) {
    add_action(model, "", "", c.patterns, 1, "", "");
    // The cases share one model, so the row just added is the last one.
    const gint row = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr) - 1;
    EXPECT_EQ(column_text(model, row, MORVEK_UCA_MODEL_COLUMN_PATTERNS), c.stored)
        << (c.patterns ? c.patterns : "NULL");
    // An empty name stays an empty text, whereas the other three empty texts are stored as unset.
    EXPECT_EQ(column_text(model, row, MORVEK_UCA_MODEL_COLUMN_NAME), "");
    EXPECT_EQ(column_text(model, row, MORVEK_UCA_MODEL_COLUMN_DESCRIPTION), "<unset>");
    EXPECT_EQ(column_text(model, row, MORVEK_UCA_MODEL_COLUMN_ICON), "<unset>");
    EXPECT_EQ(column_text(model, row, MORVEK_UCA_MODEL_COLUMN_COMMAND), "<unset>");
  }
  g_object_unref(model);
}

// Receives what the handlers below see. They hold its address, so it has to outlive their
// connection to the model.
struct Signals {
  std::vector<std::string> seen;
  std::vector<gint> order;
};

TEST(UcaModel, RowsAreAListWhoseChangesAreSignalled) {
  use_plugin();
  MorvekUcaModel *model = morvek_uca_model_get_default();
  GtkTreeModel *tree = GTK_TREE_MODEL(model);
  Signals s;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs. For the
  // same reason it captures nothing and gets the Signals object as its last parameter.
  g_signal_connect(model, "row-inserted", G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *p, GtkTreeIter *, Signals *s) {
                     s->seen.push_back("inserted " + std::to_string(gtk_tree_path_get_indices(p)[0]));
                   }),
                   &s);
  g_signal_connect(model, "row-changed", G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *p, GtkTreeIter *, Signals *s) {
                     s->seen.push_back("changed " + std::to_string(gtk_tree_path_get_indices(p)[0]));
                   }),
                   &s);
  // This signal carries no iterator because the row is already gone, so the parameter list is one
  // shorter. With the wrong list the last parameter would not be the Signals object.
  g_signal_connect(model, "row-deleted", G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *p, Signals *s) {
                     s->seen.push_back("deleted " + std::to_string(gtk_tree_path_get_indices(p)[0]));
                   }),
                   &s);
  g_signal_connect(model, "rows-reordered",
                   G_CALLBACK(+[](GtkTreeModel *m, GtkTreePath *p, GtkTreeIter *, gint *order, Signals *s) {
                     s->seen.push_back("reordered depth " + std::to_string(gtk_tree_path_get_depth(p)));
                     // The array comes without a length. It has one entry per row, so the row
                     // count of the model gives its end.
                     s->order.assign(order, order + gtk_tree_model_iter_n_children(m, nullptr));
                   }),
                   &s);
  add_action(model, "a", "x");
  add_action(model, "b", "x");
  add_action(model, "c", "x");
  // Adding an action is seen as two signals for the same row: first inserted, then changed.
  EXPECT_EQ(s.seen, (std::vector<std::string>{"inserted 0", "changed 0", "inserted 1", "changed 1", "inserted 2",
                                              "changed 2"}));
  s.seen.clear();

  EXPECT_EQ(gtk_tree_model_get_flags(tree), GTK_TREE_MODEL_LIST_ONLY);
  EXPECT_EQ(gtk_tree_model_get_n_columns(tree), 8);
  EXPECT_EQ(gtk_tree_model_get_column_type(tree, MORVEK_UCA_MODEL_COLUMN_TYPES), G_TYPE_UINT);
  GtkTreeIter a, c, child;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(tree, &a, nullptr, 0));
  // Three rows have the indices 0 to 2, so 3 is the first that fails. The calls after it check
  // that a row of a list has neither children nor a parent.
  EXPECT_FALSE(gtk_tree_model_iter_nth_child(tree, &child, nullptr, 3));
  EXPECT_FALSE(gtk_tree_model_iter_nth_child(tree, &child, &a, 0));
  EXPECT_FALSE(gtk_tree_model_iter_children(tree, &child, &a));
  EXPECT_FALSE(gtk_tree_model_iter_has_child(tree, &a));
  EXPECT_FALSE(gtk_tree_model_iter_parent(tree, &child, &a));
  EXPECT_EQ(gtk_tree_model_iter_n_children(tree, &a), 0);
  {
    // The inner block ends this capture before the second Log further down begins. Columns run
    // from 0 to 7, so 8 is the first one refused.
    Log log;
    EXPECT_EQ(gtk_tree_model_get_column_type(tree, 8), G_TYPE_INVALID);
    EXPECT_TRUE(log.has("column < MORVEK_UCA_MODEL_N_COLUMNS"));
  }

  ASSERT_TRUE(gtk_tree_model_iter_nth_child(tree, &c, nullptr, 2));
  // Swapping the outer rows is reported once, for the whole list, with a path of depth 0. Each
  // entry of the order gives the old place of the row now there: {2, 1, 0} says that row 0 came
  // from 2 and the middle one stayed.
  morvek_uca_model_exchange(model, &a, &c);
  EXPECT_EQ(s.seen, std::vector<std::string>{"reordered depth 0"});
  EXPECT_EQ(s.order, (std::vector<gint>{2, 1, 0}));
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_NAME), "c");
  EXPECT_EQ(column_text(model, 2, MORVEK_UCA_MODEL_COLUMN_NAME), "a");
  s.seen.clear();

  GtkTreeIter b;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(tree, &b, nullptr, 1));
  // Taking out the middle row moves "a" up from row 2 to row 1.
  morvek_uca_model_remove(model, &b);
  EXPECT_EQ(s.seen, std::vector<std::string>{"deleted 1"});
  EXPECT_EQ(column_text(model, 1, MORVEK_UCA_MODEL_COLUMN_NAME), "a");

  // An iterator of another model is refused, naming the check.
  Log log;
  // Only the stamp is filled in, and it is off by one. The model has to compare stamps before it
  // uses the pointers, which are null here.
  GtkTreeIter stranger = {0, nullptr, nullptr, nullptr};
  stranger.stamp = a.stamp + 1;
  morvek_uca_model_remove(model, &stranger);
  EXPECT_TRUE(log.has("iter->stamp == uca_model->stamp"));
  EXPECT_EQ(gtk_tree_model_iter_n_children(tree, nullptr), 2);
  // s lives on the stack, so a signal sent after the end of the test would write to memory no
  // longer in use. Matching by data removes all four handlers in one call.
  g_signal_handlers_disconnect_matched(model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &s);
  g_object_unref(model);
}

TEST(UcaModel, StockIdIsMadeOnlyForAnIconThatExists) {
  use_plugin();
  morvek::test::TempDir dir;
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (dir / "red.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);

  MorvekUcaModel *model = morvek_uca_model_get_default();
  // Three rows for the three outcomes: an icon that loads, one that cannot be found and none at
  // all. The last two give no stock id.
  add_action(model, "file icon", "x", "*", 1, nullptr, (dir / "red.png").c_str());
  add_action(model, "missing", "x", "*", 1, nullptr, "no-such-icon-anywhere");
  add_action(model, "none", "x");
  Log log;
  const std::string stock = column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_STOCK_ID);
  // Looking for the prefix at position 0 only makes this a test of how the id begins.
  EXPECT_EQ(stock.rfind("morvek-uca-", 0), 0u) << stock;
  EXPECT_NE(gtk_icon_factory_lookup_default(stock.c_str()), nullptr);
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_STOCK_ID), stock) << "made once and kept";
  EXPECT_EQ(column_text(model, 1, MORVEK_UCA_MODEL_COLUMN_STOCK_ID), "<unset>");
  EXPECT_EQ(column_text(model, 2, MORVEK_UCA_MODEL_COLUMN_STOCK_ID), "<unset>");
  // This has to drop the last reference: only when the model goes are its icons taken out of the
  // default factory. The id was copied into a string, so it can still be looked up afterwards.
  g_object_unref(model);
  EXPECT_EQ(gtk_icon_factory_lookup_default(stock.c_str()), nullptr) << "the model's icons go with it";
}

// Matching: one row per case of selection and action.
struct MatchCase {
  // Serves as the name of the action and as the label of a failed check.
  const char *what;
  std::vector<std::pair<std::string, const char *>> files;
  const char *command;
  const char *patterns;
  guint types;
  bool applies;
};

TEST(UcaModel, MatchTakesPatternsKindsAndSelectionSize) {
  use_plugin();
  const guint text = MORVEK_UCA_FILE_KIND_TEXT, image = MORVEK_UCA_FILE_KIND_IMAGE;
  const guint dirs = MORVEK_UCA_FILE_KIND_DIRECTORIES, other = MORVEK_UCA_FILE_KIND_OTHER;
  const guint audio = MORVEK_UCA_FILE_KIND_AUDIO, video = MORVEK_UCA_FILE_KIND_VIDEO;
  // Each file must match one of the patterns with its whole name, case included, and share at
  // least one kind with the action. A picture and a folder thus fit image | dirs, although neither
  // has both kinds. More than one file also needs an upper case code such as %F. "Other" is what
  // remains when neither the type nor a parent type decides: a shell script counts as text through
  // its parent.
  const std::vector<MatchCase> cases = {
      {"pattern matches", {{"/t/a.txt", "text/plain"}}, "x %f", "*.txt", text, true},
      {"pattern is case-sensitive", {{"/t/a.TXT", "text/plain"}}, "x %f", "*.txt", text, false},
      {"pattern matches the whole name", {{"/t/a.txt.bak", "text/plain"}}, "x %f", "*.txt", text, false},
      {"? is one character", {{"/t/ab", "text/plain"}}, "x %f", "a?", text, true},
      {"any pattern of the list", {{"/t/b.png", "image/png"}}, "x %f", "*.jpg;*.png", image, true},
      {"kind must be shared", {{"/t/b.png", "image/png"}}, "x %f", "*", text, false},
      {"folders", {{"/t/d", "inode/directory"}}, "x %f", "*", dirs, true},
      {"a file of no kind is other", {{"/t/z.bin", "application/octet-stream"}}, "x %f", "*", other, true},
      {"other is not text", {{"/t/z.bin", "application/octet-stream"}}, "x %f", "*", text, false},
      {"listed application type is text", {{"/t/x.xml", "application/xml"}}, "x %f", "*", text, true},
      {"ogg is audio", {{"/t/s.ogg", "application/ogg"}}, "x %f", "*", audio, true},
      {"video prefix", {{"/t/m.mp4", "video/mp4"}}, "x %f", "*", video, true},
      {"a parent type decides", {{"/t/run.sh", "application/x-shellscript"}}, "x %f", "*", text, true},
      {"and then it is not other", {{"/t/run.sh", "application/x-shellscript"}}, "x %f", "*", other, false},
      {"one file only without a list code",
       {{"/t/1.jpg", "image/jpeg"}, {"/t/2.jpg", "image/jpeg"}},
       "view %f",
       "*.jpg",
       image,
       false},
      {"list code takes many",
       {{"/t/1.jpg", "image/jpeg"}, {"/t/2.jpg", "image/jpeg"}, {"/t/3.jpg", "image/jpeg"}},
       "view %F",
       "*.jpg",
       image,
       true},
      {"every file must fit", {{"/t/1.jpg", "image/jpeg"}, {"/t/2.txt", "text/plain"}}, "view %U", "*", image, false},
      {"mixed kinds fit a mixed action",
       {{"/t/1.jpg", "image/jpeg"}, {"/t/d", "inode/directory"}},
       "x %N",
       "*",
       image | dirs,
       true},
      {"blank pattern matches nothing", {{"/t/a.jpg", "image/jpeg"}}, "x %f", "*.png; ", image, false},
      {"anything in the trash", {{"trash:///a.txt", "text/plain"}}, "x %f", "*", text, false},
      {"trash in a selection",
       {{"/t/a.txt", "text/plain"}, {"trash:///b.txt", "text/plain"}},
       "x %F",
       "*",
       text,
       false},
  };
  // Each case needs an empty model so that its action lands in row 1. That works because the unref
  // at the end of the pass releases the default model before the next one is requested.
  for (const MatchCase &c : cases) {
    MorvekUcaModel *model = morvek_uca_model_get_default();
    // Its pattern fits none of the names. As it takes row 0, an answer of row 0 or of every row
    // fails the check.
    add_action(model, "decoy", "x %F", "nothing-matches-this", 0x3f);
    add_action(model, c.what, c.command, c.patterns, c.types);
    Files files;
    for (const auto &[path, type] : c.files) files.add(path, type);
    GList *paths = morvek_uca_model_match(model, files.get());
    std::vector<gint> rows;
    for (GList *lp = paths; lp != nullptr; lp = lp->next)
      rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(lp->data))[0]);
    // The caller owns both the list and the paths in it. For a null list, when nothing applied,
    // this does nothing.
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    EXPECT_EQ(rows, c.applies ? std::vector<gint>{1} : std::vector<gint>{}) << c.what;
    g_object_unref(model);
  }
}

TEST(UcaModel, MatchListsEveryApplyingRowInOrder) {
  use_plugin();
  MorvekUcaModel *model = morvek_uca_model_get_default();
  Files files{{"/t/a.txt", "text/plain"}};
  // A null list is GLib's empty list, so no match needs no other sign and nothing has to be freed.
  EXPECT_EQ(morvek_uca_model_match(model, files.get()), nullptr) << "empty model";
  add_action(model, "0", "x", "*.txt", MORVEK_UCA_FILE_KIND_TEXT);
  add_action(model, "1", "x", "*.png", 0x3f);
  // Fits by "a.*" and by the text bit alone; the image bit does no harm. Row 1 fails on its
  // pattern, so the result is rows 0 and 2 in model order.
  add_action(model, "2", "x", "a.*", MORVEK_UCA_FILE_KIND_TEXT | MORVEK_UCA_FILE_KIND_IMAGE);
  GList *paths = morvek_uca_model_match(model, files.get());
  // Stops the test unless there are two entries, because the lines below follow next without a
  // check.
  ASSERT_EQ(g_list_length(paths), 2u);
  EXPECT_EQ(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(paths->data))[0], 0);
  EXPECT_EQ(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(paths->next->data))[0], 2);
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  g_object_unref(model);
}

}  // namespace
