/*
 * Paints the icon, text and meta cell renderers on a canvas and checks the resulting pixels,
 * sizes, limits and signals. An icon theme of plain coloured squares is installed first, so a
 * pixel's colour tells which image was drawn and the bounding box of a colour tells where and how
 * large. Fixture tests write files into a temporary directory, wrap them as MorvekFile objects,
 * pass them to a renderer through its properties and then paint. Image dimensions arrive later
 * through a signal, so that test has to run the main loop before it looks again.
 */
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "browser/icon-renderer.h"
#include "browser/meta-renderer.h"
#include "browser/text-renderer.h"
#include "util/ref-ptr.h"
#include "tests/common/cell-canvas.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/test-env.h"
#include "tests/common/icon-theme-fixture.h"
#include "vfs/vfs.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::test;

namespace {

using FilePtr = RefPtr<MorvekFile>;

// "text-plain" is green at 48 pixels; five emblems of 16 pixels, each in its own colour.
constexpr guint32 kEmblemColours[] = {0xff0000ff, 0x0000ffff, 0xffff00ff, 0xff00ffff, 0x00ffffff};

// Writes the squares first and names the theme last, so the images and the index are in place when
// GTK comes to load it. The file names have to match the icon names looked up later: text-plain
// for the test files and emblem-0 to emblem-4 for the emblems.
void install_theme() {
  const std::string root = home() + "/.local/share/icons/morvek-renderers";
  draw_square(root + "/48x48/mimetypes/text-plain.png", 48, 0x00c000ff);
  draw_square(root + "/16x16/mimetypes/text-plain.png", 16, 0x00c000ff);
  for (int i = 0; i < 5; ++i)
    draw_square(root + "/16x16/emblems/emblem-" + std::to_string(i) + ".png", 16, kEmblemColours[i]);
  // GTK looks only into directories that the index lists under Directories and describes in a
  // section of their own. A new size or context therefore needs both entries as well as the image.
  write_file(root + "/index.theme",
             "[Icon Theme]\nName=Renderers\nComment=Drawn by the tests\n"
             "Directories=16x16/mimetypes,48x48/mimetypes,16x16/emblems\n\n"
             "[16x16/mimetypes]\nSize=16\nContext=MimeTypes\nType=Fixed\n\n"
             "[48x48/mimetypes]\nSize=48\nContext=MimeTypes\nType=Fixed\n\n"
             "[16x16/emblems]\nSize=16\nContext=Emblems\nType=Fixed\n");
  g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "morvek-renderers", nullptr);
}

using morvek::test::Canvas;

// A new cell renderer has a floating reference. Sinking it makes the test the owner, so the
// g_object_unref() at the end of a test releases that reference.
GtkCellRenderer *owned(GtkCellRenderer *renderer) { return GTK_CELL_RENDERER(g_object_ref_sink(renderer)); }

// Fixture for the tests that need files and themed icons. gtest builds a new object for each test,
// so the temporary directory is not shared between them.
class RenderersTest : public ::testing::Test {
 protected:
  // The display check has to come first, because install_theme() uses the default GtkSettings,
  // which needs a screen. A skip here also keeps the test body from running.
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    morvek_vfs_init();
    install_theme();
  }
  // Returns an owning pointer: adopt() takes over the reference from morvek_file_get_for_path(),
  // while the path is released here. The check is an EXPECT because gtest's ASSERT macros cannot
  // be used in a function that returns a value, so a failure still hands a null pointer to the
  // caller.
  static FilePtr file(const std::string &name) {
    MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
    FilePtr f = FilePtr::adopt(morvek_file_get_for_path(path, nullptr));
    morvek_vfs_path_unref(path);
    EXPECT_TRUE(f) << name;
    return f;
  }
  TempDir dir;
};

// Checks geometry alone and needs neither files nor a theme, so it does without the fixture and
// repeats the display check itself.
TEST(IconRenderer, SizeGivesTheIconBoxAndTheLimitsFollowIt) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *widget = gtk_label_new("");
  g_object_ref_sink(widget);
  GtkCellRenderer *renderer = owned(morvek_icon_renderer_new());
  // The box is square up to the 96 sample and 4:3 from 128 on, where 128 gives 160x120 and 256
  // gives 256x192. The 2 added in the checks below is one pixel of padding on either side.
  const struct {
    int size, w, h;
  } boxes[] = {{16, 16, 16}, {36, 36, 36}, {96, 96, 96}, {128, 160, 120}, {256, 256, 192}, {1024, 1024, 768}};
  for (const auto &b : boxes) {
    g_object_set(renderer, "size", b.size, nullptr);
    gint w, h;
    gtk_cell_renderer_get_size(renderer, widget, nullptr, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, b.w + 2) << b.size;
    EXPECT_EQ(h, b.h + 2) << b.size;
  }
  // The offset is the aligned share of the room left beside the 48 pixel icon, plus one pixel of
  // padding: (100 - 48) * 1.0 + 1 = 53 across and (60 - 48) * 0.5 + 1 = 7 down.
  g_object_set(renderer, "size", 48, "xalign", 1.0f, "yalign", 0.5f, nullptr);
  GdkRectangle area = {0, 0, 100, 60};
  gint x, y;
  gtk_cell_renderer_get_size(renderer, widget, &area, &x, &y, nullptr, nullptr);
  EXPECT_EQ(x, 52 + 1);
  EXPECT_EQ(y, 6 + 1);

  // The expected limits are two thirds of the icon size, rounded down and capped at 36: 16 gives
  // 10, 54 gives 36, and 160 stays at 36.
  const int limits[][2] = {{16, 10}, {24, 16}, {36, 24}, {48, 32}, {54, 36}, {160, 36}};
  for (const auto &l : limits) EXPECT_EQ(_morvek_icon_renderer_emblem_limit(l[0]), l[1]) << l[0];
  // The first area is divided by the second: 786432 / 10000 gives 78. With 500x500 the quotient
  // would be 3, but the result does not drop below 8. With 1x1 the divisor is taken as 256, which
  // bounds the result at 3072.
  EXPECT_EQ(_morvek_icon_renderer_queue_limit(1024, 768, 100, 100), 78);
  EXPECT_EQ(_morvek_icon_renderer_queue_limit(1024, 768, 500, 500), 8);
  EXPECT_EQ(_morvek_icon_renderer_queue_limit(1024, 768, 1, 1), 1024 * 768 / 256);
  g_object_unref(renderer);
  g_object_unref(widget);
}

gboolean everything_is_cut(GtkWidget *, MorvekFile *) { return TRUE; }

TEST_F(RenderersTest, IconIsCentredFadedWhenHiddenOrCutAndFollowsTheState) {
  write_file(dir / "notes.txt", "words\n");
  write_file(dir / ".hidden.txt", "words\n");
  FilePtr notes = file(dir / "notes.txt"), hidden = file(dir / ".hidden.txt");
  Canvas canvas(60, 60);
  GtkCellRenderer *renderer = owned(morvek_icon_renderer_new());
  g_object_set(renderer, "size", 48, "file", notes.get(), nullptr);

  canvas.paint(renderer, {0, 0, 60, 60});
  // The 48 pixel icon in a 60 pixel cell leaves 12 pixels, so it starts at 6.
  const GdkRectangle box = canvas.box_of(0x00c000);
  EXPECT_EQ(box.x, 6);
  EXPECT_EQ(box.width, 48);
  // Without "follow-state" the row state changes nothing.
  canvas.paint(renderer, {0, 0, 60, 60}, GTK_CELL_RENDERER_PRELIT);
  EXPECT_EQ(canvas.at(30, 30), 0x00c000u);
  g_object_set(renderer, "follow-state", TRUE, nullptr);
  canvas.paint(renderer, {0, 0, 60, 60}, GTK_CELL_RENDERER_PRELIT);
  // Worked for this green: red and blue are 0 + 0 + 24 = 0x18, and green is 192 + 24 + 24 = 240 =
  // 0xf0.
  EXPECT_EQ(canvas.at(30, 30), 0x18f018u) << "each channel c + c/8 + 24";
  canvas.paint(renderer, {0, 0, 60, 60}, GTK_CELL_RENDERER_SELECTED);
  EXPECT_NE(canvas.at(30, 30), 0x00c000u) << "tinted with the selection colour";
  // The drop target is drawn highlighted.
  g_object_set(renderer, "drop-file", notes.get(), nullptr);
  canvas.paint(renderer, {0, 0, 60, 60});
  EXPECT_EQ(canvas.at(30, 30), 0x18f018u);
  g_object_set(renderer, "drop-file", nullptr, "follow-state", FALSE, nullptr);

  // The icon has no red and the canvas behind it is white, so the red channel at the centre
  // measures how much background shows through: 75 % opacity gives about 64, 50 % gives 128, and
  // both fades multiplied would give about 159.
  auto red_of = [&](MorvekFile *f) {
    g_object_set(renderer, "file", f, nullptr);
    canvas.paint(renderer, {0, 0, 60, 60});
    return int(canvas.at(30, 30) >> 16);
  };
  EXPECT_NEAR(red_of(hidden.get()), 64, 2) << "hidden at 75 %";
  _morvek_icon_renderer_set_is_cut_func(everything_is_cut);
  EXPECT_NEAR(red_of(hidden.get()), 128, 2) << "cut wins over hidden: 50 %, not 37.5 %";
  EXPECT_NEAR(red_of(notes.get()), 128, 2);
  // The function is set without naming a renderer, so it is cleared here and does not stay behind
  // for later tests.
  _morvek_icon_renderer_set_is_cut_func(nullptr);

  g_object_set(renderer, "file", nullptr, nullptr);
  canvas.paint(renderer, {0, 0, 60, 60});
  EXPECT_EQ(canvas.box_of(0xffffff).width, 60) << "nothing drawn without a file";
  g_object_unref(renderer);
}

// The unknown name stands second in the list. If it used up a place, emblem-3 would be missing at
// 48 pixels.
TEST_F(RenderersTest, EmblemsAreLimitedByTheIconSizeAndSitOnTheCorners) {
  write_file(dir / "notes.txt", "words\n");
  FilePtr notes = file(dir / "notes.txt");
  GList *names = nullptr;
  for (const char *name : {"emblem-0", "emblem-missing", "emblem-1", "emblem-2", "emblem-3", "emblem-4"})
    names = g_list_append(names, const_cast<char *>(name));
  morvek_file_set_emblem_names(notes.get(), names);
  // Frees the list cells alone; the names are string literals.
  g_list_free(names);

  Canvas canvas(80, 80);
  GtkCellRenderer *renderer = owned(morvek_icon_renderer_new());
  g_object_set(renderer, "file", notes.get(), nullptr);
  // Repaints at the given size and returns one box per emblem, in the order of kEmblemColours. The
  // shift drops the alpha byte, as the canvas compares plain RGB, and a width of 0 means that the
  // colour was not found.
  auto drawn = [&](int size) {
    g_object_set(renderer, "size", size, nullptr);
    canvas.paint(renderer, {0, 0, 80, 80});
    std::vector<GdkRectangle> boxes;
    for (guint32 rgba : kEmblemColours) boxes.push_back(canvas.box_of(rgba >> 8));
    return boxes;
  };

  std::vector<GdkRectangle> at48 = drawn(48);
  // The missing name is skipped without counting; the fifth emblem does not fit.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at48[i].width, 16) << i;
  EXPECT_EQ(at48[4].width, 0);
  // Icon area 16..63: bottom right, bottom left, top left, top right, centred on the corners.
  EXPECT_EQ(at48[0].x, 64 - 8);
  EXPECT_EQ(at48[0].y, 64 - 8);
  EXPECT_EQ(at48[1].x, 16 - 8);
  EXPECT_EQ(at48[2].y, 16 - 8);
  EXPECT_EQ(at48[3].x, 64 - 8);
  EXPECT_EQ(at48[3].y, 16 - 8);

  std::vector<GdkRectangle> at36 = drawn(36);
  // The limit for a 36 pixel icon is 24, so a 16 pixel emblem keeps its size here. At 16 the limit
  // is 10 and the emblem shrinks.
  EXPECT_EQ(at36[0].width, 16);
  EXPECT_EQ(at36[1].width, 16);
  EXPECT_EQ(at36[2].width, 0) << "two emblems below 48 pixels";

  std::vector<GdkRectangle> at16 = drawn(16);
  EXPECT_EQ(at16[0].width, 10) << "scaled down to the limit of a 16 pixel icon";
  EXPECT_EQ(at16[0].height, 10);

  g_object_set(renderer, "emblems", FALSE, nullptr);
  for (const GdkRectangle &b : drawn(48)) EXPECT_EQ(b.width, 0);
  g_object_set(renderer, "emblems", TRUE, nullptr);
  // Switching the property back on shows that it hid the emblems, and that the file had not lost
  // its names.
  EXPECT_EQ(drawn(48)[0].width, 16);
  g_object_unref(renderer);
}

// Font measures in whole pixels, from which the expected text sizes are built.
struct Metrics {
  int char_width, line_height;
};

Metrics metrics_of(GtkWidget *widget) {
  PangoContext *context = gtk_widget_get_pango_context(widget);
  PangoFontMetrics *metrics =
      pango_context_get_metrics(context, widget->style->font_desc, pango_context_get_language(context));
  // Pango counts 1024 units to a pixel; adding 512 rounds to the nearest one, so 6656 units (6.5
  // pixels) become 7. Ascent and descent are added before rounding, since rounding them separately
  // could be a pixel off.
  Metrics m{(pango_font_metrics_get_approximate_char_width(metrics) + 512) / 1024,
            (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics) + 512) / 1024};
  pango_font_metrics_unref(metrics);
  return m;
}

TEST_F(RenderersTest, TextSizeIsEstimatedWithoutWrapWidthAndMeasuredWithIt) {
  Canvas canvas(200, 100);
  GtkCellRenderer *renderer = owned(morvek_text_renderer_new());
  const Metrics m = metrics_of(canvas.widget);
  ASSERT_GT(m.char_width, 0);
  g_object_set(renderer, "text", "abcdefghij", "xpad", 2, "ypad", 1, nullptr);
  gint w, h;
  gtk_cell_renderer_get_size(renderer, canvas.widget, nullptr, nullptr, nullptr, &w, &h);
  // Ten characters are estimated as twelve character widths, plus the xpad of 2 on both sides. The
  // height is one line plus the ypad of 1 above and below.
  EXPECT_EQ(w, 12 * m.char_width + 4);
  EXPECT_EQ(h, m.line_height + 2);
  gint fixed_w, fixed_h;
  gtk_cell_renderer_get_fixed_size(renderer, &fixed_w, &fixed_h);
  EXPECT_EQ(fixed_h, m.line_height);

  gint focus_padding, focus_line_width;
  gtk_widget_style_get(canvas.widget, "focus-padding", &focus_padding, "focus-line-width", &focus_line_width, nullptr);
  g_object_set(renderer, "follow-state", TRUE, nullptr);
  gtk_cell_renderer_get_size(renderer, canvas.widget, nullptr, nullptr, nullptr, &w, &h);
  // Following the state reserves room for the focus frame on both sides, even though the cell is
  // not focused here.
  EXPECT_EQ(w, 12 * m.char_width + 4 + 2 * (focus_padding + focus_line_width));
  g_object_set(renderer, "follow-state", FALSE, nullptr);

  g_object_set(renderer, "wrap-width", 40, "wrap-mode", PANGO_WRAP_WORD_CHAR, "text",
               "a long name that must wrap over several lines", nullptr);
  gtk_cell_renderer_get_fixed_size(renderer, &fixed_w, &fixed_h);
  // With wrapping, the height depends on the text, so the fixed height goes back to -1, which GTK
  // takes as not set.
  EXPECT_EQ(fixed_h, -1);
  gtk_cell_renderer_get_size(renderer, canvas.widget, nullptr, nullptr, nullptr, &w, &h);
  EXPECT_LE(w, 40 + 4);
  EXPECT_GE(h, 3 * m.line_height);

  // Drawn: a selected cell that follows the state gets its own box in the selection colour.
  g_object_set(renderer, "wrap-width", -1, "text", "name", "follow-state", TRUE, nullptr);
  canvas.paint(renderer, {0, 0, 200, 40}, GTK_CELL_RENDERER_SELECTED);
  // GdkColor channels have 16 bits. The high byte of each is packed as 0xRRGGBB, the form in which
  // the canvas compares colours.
  const guint32 active = guint32(canvas.widget->style->base[GTK_STATE_ACTIVE].red >> 8) << 16 |
                         guint32(canvas.widget->style->base[GTK_STATE_ACTIVE].green >> 8) << 8 |
                         guint32(canvas.widget->style->base[GTK_STATE_ACTIVE].blue >> 8);
  EXPECT_GT(canvas.box_of(active).width, 0) << "unfocused widget: the ACTIVE base colour";
  g_object_unref(renderer);
}

struct Edits {
  std::vector<std::pair<std::string, std::string>> seen;
};

// The path arrives as the string given to gtk_cell_renderer_start_editing(), which lets the test
// tell the sessions apart.
void on_edited(MorvekTextRenderer *, const gchar *path, const gchar *text, Edits *edits) {
  edits->seen.emplace_back(path, text);
}

// Plays the part of the view: it packs the editor into a shown window, starts it, gives it the
// focus and destroys it afterwards. Packing comes before the focus grab because a widget can take
// the focus only inside a toplevel window.
TEST_F(RenderersTest, EditingPreselectsTheStemAndReportsTheNewName) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *box = gtk_vbox_new(FALSE, 0);
  GtkWidget *other = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_end(GTK_BOX(box), other, FALSE, FALSE, 0);
  gtk_widget_show_all(window);
  GtkCellRenderer *renderer = owned(morvek_text_renderer_new());
  Edits edits;
  g_signal_connect(renderer, "edited", G_CALLBACK(on_edited), &edits);
  GdkRectangle area = {0, 0, 100, 20};

  EXPECT_EQ(gtk_cell_renderer_start_editing(renderer, nullptr, window, "0", &area, &area, GtkCellRendererState(0)),
            nullptr)
      << "not editable";
  g_object_set(renderer, "mode", GTK_CELL_RENDERER_MODE_EDITABLE, nullptr);

  // The selection runs up to the last dot, so photo.tar.gz selects the 9 characters of photo.tar.
  // A name without a dot is selected whole, and so is .bashrc, whose only dot is its first
  // character.
  const struct {
    const char *name;
    int start, end;
  } cases[] = {{"photo.tar.gz", 0, 9}, {"README", 0, 6}, {".bashrc", 0, 7}, {"x.", 0, 1}};
  for (const auto &c : cases) {
    g_object_set(renderer, "text", c.name, nullptr);
    GtkCellEditable *editable =
        gtk_cell_renderer_start_editing(renderer, nullptr, window, "4:2", &area, &area, GtkCellRendererState(0));
    ASSERT_NE(editable, nullptr);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(editable), FALSE, FALSE, 0);
    gtk_cell_editable_start_editing(editable, nullptr);
    gtk_widget_grab_focus(GTK_WIDGET(editable));
    gint start = -1, end = -1;
    gtk_editable_get_selection_bounds(GTK_EDITABLE(editable), &start, &end);
    EXPECT_EQ(start, c.start) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
    gtk_entry_set_text(GTK_ENTRY(editable), "renamed");
    gtk_cell_editable_editing_done(editable);
    gtk_widget_destroy(GTK_WIDGET(editable));
  }
  // Four sessions give exactly four entries, so destroying an editor after editing_done does not
  // report the name a second time.
  ASSERT_EQ(edits.seen.size(), 4u);
  EXPECT_EQ(edits.seen[0], std::make_pair(std::string("4:2"), std::string("renamed")));

  // Escape cancels: no "edited".
  edits.seen.clear();
  GtkCellEditable *editable =
      gtk_cell_renderer_start_editing(renderer, nullptr, window, "1", &area, &area, GtkCellRendererState(0));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(editable), FALSE, FALSE, 0);
  gtk_cell_editable_start_editing(editable, nullptr);
  gtk_widget_grab_focus(GTK_WIDGET(editable));
  gboolean removed = FALSE;
  g_signal_connect(editable, "remove-widget", G_CALLBACK(+[](GtkCellEditable *, gboolean *flag) { *flag = TRUE; }),
                   &removed);
  GdkEvent *escape = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free() drops a reference on the event's window, so the event needs one of its own.
  // Without it the entry's window would lose a reference that it still counts on.
  escape->key.window = GDK_WINDOW(g_object_ref(GTK_WIDGET(editable)->window));
  escape->key.keyval = GDK_Escape;
  gtk_widget_event(GTK_WIDGET(editable), escape);
  gdk_event_free(escape);
  EXPECT_TRUE(removed);
  EXPECT_TRUE(edits.seen.empty());
  gtk_widget_destroy(GTK_WIDGET(editable));

  // Moving the focus elsewhere ends editing and keeps the text, and the view is told to drop it.
  editable = gtk_cell_renderer_start_editing(renderer, nullptr, window, "2", &area, &area, GtkCellRendererState(0));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(editable), FALSE, FALSE, 0);
  gtk_cell_editable_start_editing(editable, nullptr);
  gtk_widget_grab_focus(GTK_WIDGET(editable));
  gtk_entry_set_text(GTK_ENTRY(editable), "kept");
  removed = FALSE;
  g_signal_connect(editable, "remove-widget", G_CALLBACK(+[](GtkCellEditable *, gboolean *flag) { *flag = TRUE; }),
                   &removed);
  morvek::test::send_focus_out(GTK_WIDGET(editable));
  EXPECT_TRUE(removed);
  // The list was last cleared before the cancelled session, so a single entry also shows that
  // destroying that editor reported nothing.
  ASSERT_EQ(edits.seen.size(), 1u);
  EXPECT_EQ(edits.seen[0], std::make_pair(std::string("2"), std::string("kept")));

  // Takes the last editor with it, which is still packed in the box.
  gtk_widget_destroy(window);
  g_object_unref(renderer);
}

// The meta text starts without dimensions and gains them after painting and a "changed" signal
// from the file. The name renderer shows the file name from the start.
TEST_F(RenderersTest, MetaRendererShowsTheImageSizeOnceTheGeneratorDeliveredIt) {
  GdkPixbuf *image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 200);
  gdk_pixbuf_fill(image, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(image, (dir / "photo.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(image);
  FilePtr photo = file(dir / "photo.png");
  int changed = 0;
  g_signal_connect(photo.get(), "changed", G_CALLBACK(+[](MorvekFile *, int *count) { ++*count; }), &changed);

  Canvas canvas(200, 40);
  GtkCellRenderer *name = owned(morvek_meta_renderer_new(MORVEK_META_RENDERER_MODE_NAME));
  GtkCellRenderer *meta = owned(morvek_meta_renderer_new(MORVEK_META_RENDERER_MODE_META));
  g_object_set(name, "file", photo.get(), nullptr);
  g_object_set(meta, "file", photo.get(), nullptr);
  // g_object_get() returns a newly allocated string, which is freed here; a null text is read as
  // empty.
  auto text_of = [](GtkCellRenderer *renderer) {
    gchar *text = nullptr;
    g_object_get(renderer, "text", &text, nullptr);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
  };
  EXPECT_EQ(text_of(name), "photo.png");
  EXPECT_EQ(text_of(meta).find('x'), std::string::npos) << text_of(meta);

  canvas.paint(meta, {0, 0, 200, 40});
  // The signal can arrive only while the main loop runs, so the wait runs it until the counter
  // moves.
  ASSERT_TRUE(morvek::test::wait_until([&] { return changed > 0; }));
  // Sets the same file again, as a tree view sets a cell's properties anew before drawing it, so
  // that the text reflects the new state.
  g_object_set(meta, "file", photo.get(), nullptr);
  GCharPtr size(morvek_file_get_size_string(photo.get()));
  EXPECT_EQ(text_of(meta), std::string("300x200 ") + size.get());

  // Once the record is there, drawing asks for nothing more.
  canvas.paint(meta, {0, 0, 200, 40});
  morvek::test::run_main_loop_for(200);
  // The wait above needed at least one signal, so this bound means exactly one. A second paint
  // that started the work again could raise the count during the 200 ms.
  EXPECT_LE(changed, 1);
  g_object_unref(name);
  g_object_unref(meta);
}

}  // namespace
