// The navigator, component and view interfaces through a small widget that implements all three
// and records what reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/view.h"
#include "extensions/file-info.h"
#include "tests/common/file-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// Holds the names in call order and the last arguments the setters received. The initial values
// differ from what the tests pass, so an argument that is not forwarded is noticed. The pointers
// are borrowed.
struct Calls {
  std::vector<std::string> names;
  MorvekFile *file = nullptr;
  GList *files = nullptr;
  gboolean flag = FALSE;
  MorvekZoomLevel zoom = MORVEK_ZOOM_LEVEL_SMALLEST;
  gfloat row_align = 0, col_align = 0;
  gboolean select = FALSE, use_align = FALSE;
};

}  // namespace

G_BEGIN_DECLS
typedef struct {
  // The parent has to be the first member, because GObject casts the same address between the
  // parent type and this one.
  GtkDrawingArea parent;
  // Points into the fixture, which sets it after construction; the recording slots must not run
  // before that.
  Calls *calls;
  MorvekFile *current;
  GList *selection;
  GtkUIManager *ui_manager;
  // A null "first" means that nothing is visible; otherwise both must be set.
  MorvekFile *first, *last;
} TestView;
typedef struct {
  GtkDrawingAreaClass parent;
} TestViewClass;
G_END_DECLS

namespace {

// An interface pointer in GObject is the address of the instance itself, so the same cast works
// for navigator, component and view pointers.
Calls &calls_of(gpointer v) { return *reinterpret_cast<TestView *>(v)->calls; }
void record(gpointer v, const char *name) { calls_of(v).names.push_back(name); }

// Lambdas without captures convert to the plain function pointers the slots hold. The
// change_directory slot stays empty here, which the last test relies on.
void test_view_navigator_init(MorvekNavigatorIface *iface) {
  iface->get_current_directory = [](MorvekNavigator *n) {
    record(n, "get_current_directory");
    return reinterpret_cast<TestView *>(n)->current;
  };
  // Only records the argument and leaves "current" alone, so the getter's answer comes from what a
  // test put there.
  iface->set_current_directory = [](MorvekNavigator *n, MorvekFile *file) {
    record(n, "set_current_directory");
    calls_of(n).file = file;
  };
}

void test_view_component_init(MorvekComponentIface *iface) {
  iface->get_selected_files = [](MorvekComponent *c) {
    record(c, "get_selected_files");
    return reinterpret_cast<TestView *>(c)->selection;
  };
  iface->set_selected_files = [](MorvekComponent *c, GList *files) {
    record(c, "set_selected_files");
    calls_of(c).files = files;
  };
  iface->get_ui_manager = [](MorvekComponent *c) {
    record(c, "get_ui_manager");
    return reinterpret_cast<TestView *>(c)->ui_manager;
  };
  // Stores the pointer without a reference, so a test has to clear it before it lets go of the
  // manager.
  iface->set_ui_manager = [](MorvekComponent *c, GtkUIManager *ui_manager) {
    record(c, "set_ui_manager");
    reinterpret_cast<TestView *>(c)->ui_manager = ui_manager;
  };
}

void test_view_view_init(MorvekViewIface *iface) {
  // The return type is spelled out because TRUE is a bool in C++, and a lambda returning bool does
  // not convert to a slot that returns gboolean. The getters give fixed answers whatever the
  // setters recorded.
  iface->get_loading = [](MorvekView *v) -> gboolean {
    record(v, "get_loading");
    return TRUE;
  };
  iface->get_statusbar_text = [](MorvekView *v) -> const gchar * {
    record(v, "get_statusbar_text");
    return "3 items";
  };
  iface->get_show_hidden = [](MorvekView *v) -> gboolean {
    record(v, "get_show_hidden");
    return TRUE;
  };
  iface->set_show_hidden = [](MorvekView *v, gboolean show) {
    record(v, "set_show_hidden");
    calls_of(v).flag = show;
  };
  iface->get_zoom_level = [](MorvekView *v) {
    record(v, "get_zoom_level");
    return MORVEK_ZOOM_LEVEL_LARGER;
  };
  iface->set_zoom_level = [](MorvekView *v, MorvekZoomLevel zoom) {
    record(v, "set_zoom_level");
    calls_of(v).zoom = zoom;
  };
  iface->reset_zoom_level = [](MorvekView *v) { record(v, "reset_zoom_level"); };
  iface->reload = [](MorvekView *v) { record(v, "reload"); };
  iface->get_visible_range = [](MorvekView *v, MorvekFile **first, MorvekFile **last) -> gboolean {
    record(v, "get_visible_range");
    TestView *view = reinterpret_cast<TestView *>(v);
    // Leaves the out pointers untouched, so the caller keeps its own initial values.
    if (view->first == nullptr) return FALSE;
    // Either out pointer may be null. What is handed out carries a new reference that the caller
    // must drop.
    if (first) *first = MORVEK_FILE(g_object_ref(view->first));
    if (last) *last = MORVEK_FILE(g_object_ref(view->last));
    return TRUE;
  };
  iface->scroll_to_file = [](MorvekView *v, MorvekFile *file, gboolean select, gboolean use_align, gfloat row,
                             gfloat col) {
    record(v, "scroll_to_file");
    Calls &c = calls_of(v);
    c.file = file;
    c.select = select;
    c.use_align = use_align;
    c.row_align = row;
    c.col_align = col;
  };
}

}  // namespace

// GObject refuses an interface whose prerequisites the type does not meet yet. A view needs a
// widget and a component, and a component needs a navigator, so the parent is a widget class and
// the interfaces are added in this order. The macro also expects test_view_class_init and
// test_view_init under exactly these names.
G_DEFINE_TYPE_WITH_CODE(TestView, test_view, GTK_TYPE_DRAWING_AREA,
                        G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, test_view_navigator_init)
                            G_IMPLEMENT_INTERFACE(MORVEK_TYPE_COMPONENT, test_view_component_init)
                                G_IMPLEMENT_INTERFACE(MORVEK_TYPE_VIEW, test_view_view_init))

static void test_view_class_init(TestViewClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  // Properties are only declared here; the test checks how they are declared, not their values.
  gobject_class->get_property = [](GObject *, guint, GValue *, GParamSpec *) {};
  gobject_class->set_property = [](GObject *, guint, const GValue *, GParamSpec *) {};
  // Property ids start at 1 because GObject reserves 0. A class that leaves out a property of one
  // of its interfaces draws a critical, which the fixture makes fatal.
  guint id = 1;
  for (const char *name : {"current-directory", "selected-files", "ui-manager", "loading", "statusbar-text",
                           "show-hidden", "zoom-level", "view-flags"})
    g_object_class_override_property(gobject_class, id++, name);
}

// Nothing to set up: GObject hands out zeroed memory, so the pointers start as null.
static void test_view_init(TestView *) {}

// A second, plain navigator whose class fills the "change-directory" slot.
G_BEGIN_DECLS
typedef struct {
  GObject parent;
  // Counts runs of the class's own slot, apart from the handlers a test connects.
  int closure_runs;
} OtherNavigator;
typedef struct {
  GObjectClass parent;
} OtherNavigatorClass;
G_END_DECLS

namespace {
void other_navigator_init_iface(MorvekNavigatorIface *iface) {
  // The accessors are stubs, since this type serves only to test the signals.
  iface->get_current_directory = [](MorvekNavigator *) -> MorvekFile * { return nullptr; };
  iface->set_current_directory = [](MorvekNavigator *, MorvekFile *) {};
  iface->change_directory = [](MorvekNavigator *n, MorvekFile *) {
    ++reinterpret_cast<OtherNavigator *>(n)->closure_runs;
  };
}
}  // namespace

G_DEFINE_TYPE_WITH_CODE(OtherNavigator, other_navigator, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, other_navigator_init_iface))

static void other_navigator_class_init(OtherNavigatorClass *klass) {
  G_OBJECT_CLASS(klass)->get_property = [](GObject *, guint, GValue *, GParamSpec *) {};
  G_OBJECT_CLASS(klass)->set_property = [](GObject *, guint, const GValue *, GParamSpec *) {};
  // The property has to be overridden here as well, as this class implements the navigator
  // interface too.
  g_object_class_override_property(G_OBJECT_CLASS(klass), 1, "current-directory");
}

static void other_navigator_init(OtherNavigator *) {}

namespace {

// Gives each test a fresh view with an empty record and two different files, "a" for the home
// folder and "b" for the root, so that mixed-up arguments show.
class InterfacesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Criticals from the type system (a signal made twice, a missing property) must fail the test.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    // A new widget has a floating reference; sinking it makes the fixture the owner, which the
    // unref in TearDown relies on.
    view = reinterpret_cast<TestView *>(g_object_ref_sink(g_object_new(test_view_get_type(), nullptr)));
    view->calls = &calls;
    a = file_for(home());
    b = file_for("/");
  }

  void TearDown() override {
    // Destroying makes the widget let go of its ties, while the fixture's reference keeps the
    // memory valid until the next line. The view goes before the files because its fields borrow
    // them.
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    g_object_unref(a);
    g_object_unref(b);
  }

  static MorvekFile *file_for(const std::string &where) {
    // The qualified name is needed: a bare file_for would find this member and call itself for
    // ever.
    MorvekFile *file = morvek::test::file_for(where);
    EXPECT_NE(file, nullptr);
    return file;
  }

  Calls calls;
  TestView *view = nullptr;
  MorvekFile *a = nullptr, *b = nullptr;
};

TEST_F(InterfacesTest, WrappersReachTheImplementationsSlots) {
  auto *nav = MORVEK_NAVIGATOR(view);
  auto *comp = MORVEK_COMPONENT(view);
  auto *v = MORVEK_VIEW(view);

  view->current = a;
  EXPECT_EQ(morvek_navigator_get_current_directory(nav), a);
  morvek_navigator_set_current_directory(nav, b);
  EXPECT_EQ(calls.file, b);

  // A list of one node on the stack, with "a" as its data. The wrappers must pass on this very
  // pointer without copying or freeing it.
  GList selection{a, nullptr, nullptr};
  view->selection = &selection;
  EXPECT_EQ(morvek_component_get_selected_files(comp), &selection);
  morvek_component_set_selected_files(comp, &selection);
  EXPECT_EQ(calls.files, &selection);
  GtkUIManager *ui_manager = gtk_ui_manager_new();
  morvek_component_set_ui_manager(comp, ui_manager);
  EXPECT_EQ(morvek_component_get_ui_manager(comp), ui_manager);
  // Clears the borrowed pointer before the manager is released, which is why "set_ui_manager"
  // appears twice in the list below.
  morvek_component_set_ui_manager(comp, nullptr);
  g_object_unref(ui_manager);

  EXPECT_TRUE(morvek_view_get_loading(v));
  EXPECT_STREQ(morvek_view_get_statusbar_text(v), "3 items");
  EXPECT_TRUE(morvek_view_get_show_hidden(v));
  morvek_view_set_show_hidden(v, TRUE);
  EXPECT_TRUE(calls.flag);
  EXPECT_EQ(morvek_view_get_zoom_level(v), MORVEK_ZOOM_LEVEL_LARGER);
  morvek_view_set_zoom_level(v, MORVEK_ZOOM_LEVEL_WAV2);
  EXPECT_EQ(calls.zoom, MORVEK_ZOOM_LEVEL_WAV2);
  morvek_view_reset_zoom_level(v);
  morvek_view_reload(v);
  // The two alignments differ, so swapping row and column would be noticed.
  morvek_view_scroll_to_file(v, a, TRUE, TRUE, 0.25f, 0.75f);
  EXPECT_EQ(calls.file, a);
  EXPECT_TRUE(calls.select);
  EXPECT_TRUE(calls.use_align);
  EXPECT_FLOAT_EQ(calls.row_align, 0.25f);
  EXPECT_FLOAT_EQ(calls.col_align, 0.75f);

  // Comparing the whole list shows that each wrapper reached its own slot, once per call and in
  // order.
  EXPECT_EQ(calls.names, (std::vector<std::string>{
                             "get_current_directory", "set_current_directory", "get_selected_files",
                             "set_selected_files", "set_ui_manager", "get_ui_manager", "set_ui_manager", "get_loading",
                             "get_statusbar_text", "get_show_hidden", "set_show_hidden", "get_zoom_level",
                             "set_zoom_level", "reset_zoom_level", "reload", "scroll_to_file"}));
}

TEST_F(InterfacesTest, VisibleRangeHandsOutNewReferencesOrOnlyAnswers) {
  auto *v = MORVEK_VIEW(view);
  MorvekFile *first = nullptr, *last = nullptr;
  // "first" in the view is still null at this point, so the answer is FALSE and nothing is handed
  // out.
  EXPECT_FALSE(morvek_view_get_visible_range(v, &first, &last));
  EXPECT_EQ(first, nullptr);

  view->first = a;
  view->last = b;
  const guint before = G_OBJECT(a)->ref_count;
  // With no place to put the files no reference may be taken, since the caller could not release
  // it.
  EXPECT_TRUE(morvek_view_get_visible_range(v, nullptr, nullptr));
  EXPECT_EQ(G_OBJECT(a)->ref_count, before);
  ASSERT_TRUE(morvek_view_get_visible_range(v, &first, &last));
  EXPECT_EQ(first, a);
  EXPECT_EQ(last, b);
  EXPECT_EQ(G_OBJECT(a)->ref_count, before + 1);
  g_object_unref(first);
  g_object_unref(last);
}

TEST_F(InterfacesTest, PropertiesAreDeclaredWithTheirTypesDefaultsAndAccess) {
  struct Case {
    GType iface;
    const char *name;
    GType value_type;
    bool writable;
  };
  const Case cases[] = {
      {MORVEK_TYPE_NAVIGATOR, "current-directory", MORVEK_TYPE_FILE, true},
      {MORVEK_TYPE_COMPONENT, "selected-files", MORVEKX_TYPE_FILE_INFO_LIST, true},
      {MORVEK_TYPE_COMPONENT, "ui-manager", GTK_TYPE_UI_MANAGER, true},
      {MORVEK_TYPE_VIEW, "loading", G_TYPE_BOOLEAN, false},
      {MORVEK_TYPE_VIEW, "statusbar-text", G_TYPE_STRING, false},
      {MORVEK_TYPE_VIEW, "show-hidden", G_TYPE_BOOLEAN, true},
      {MORVEK_TYPE_VIEW, "zoom-level", MORVEK_TYPE_ZOOM_LEVEL, true},
      {MORVEK_TYPE_VIEW, "view-flags", G_TYPE_INT, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Taking the reference loads the interface, so its properties are installed before the lookup;
    // it is paired with the unref at the end of the round.
    gpointer iface = g_type_default_interface_ref(c.iface);
    GParamSpec *spec = g_object_interface_find_property(iface, c.name);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(spec), c.value_type);
    EXPECT_TRUE(spec->flags & G_PARAM_READABLE);
    EXPECT_EQ((spec->flags & G_PARAM_WRITABLE) != 0, c.writable);
    EXPECT_STREQ(g_param_spec_get_nick(spec), c.name);
    EXPECT_STREQ(g_param_spec_get_blurb(spec), c.name);
    // The implementing class sees the interface's property.
    EXPECT_NE(g_object_class_find_property(G_OBJECT_GET_CLASS(view), c.name), nullptr);
    g_type_default_interface_unref(iface);
  }

  gpointer iface = g_type_default_interface_ref(MORVEK_TYPE_VIEW);
  GParamSpec *zoom = g_object_interface_find_property(iface, "zoom-level");
  EXPECT_EQ(G_PARAM_SPEC_ENUM(zoom)->default_value, MORVEK_ZOOM_LEVEL_NORMAL);
  GParamSpec *flags = g_object_interface_find_property(iface, "view-flags");
  EXPECT_EQ(G_PARAM_SPEC_INT(flags)->default_value, 3);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_INT);
  // Validation clamps a value outside the range and returns TRUE if it had to change it. So 0 and
  // 16 are the inclusive limits, while 17 and -1 are altered. The value is set anew each round
  // because validation writes to it.
  for (const auto &[input, changed] : {std::pair{0, false}, {15, false}, {16, false}, {17, true}, {-1, true}}) {
    g_value_set_int(&value, input);
    EXPECT_EQ(g_param_value_validate(flags, &value) != FALSE, changed) << input;
  }
  g_type_default_interface_unref(iface);

  // For interfaces g_type_is_a() also covers prerequisites, so these lines check the chain from
  // view through component to navigator.
  EXPECT_TRUE(g_type_is_a(MORVEK_TYPE_VIEW, GTK_TYPE_WIDGET));
  EXPECT_TRUE(g_type_is_a(MORVEK_TYPE_VIEW, MORVEK_TYPE_COMPONENT));
  EXPECT_TRUE(g_type_is_a(MORVEK_TYPE_COMPONENT, MORVEK_TYPE_NAVIGATOR));
}

TEST_F(InterfacesTest, ChangeDirectoryExistsOnceAndRunsTheSlotWhenFilled) {
  // Both implementing classes are initialised: the signals must still exist only once.
  auto *other = static_cast<OtherNavigator *>(g_object_new(other_navigator_get_type(), nullptr));
  guint n_ids = 0;
  guint *ids = g_signal_list_ids(MORVEK_TYPE_NAVIGATOR, &n_ids);
  std::vector<std::string> names;
  for (guint n = 0; n < n_ids; ++n) names.push_back(g_signal_name(ids[n]));
  g_free(ids);
  // Sorted so that the check does not depend on the order in which the signals were created.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"change-directory", "popup-folder-menu"}));

  struct Seen {
    std::vector<MorvekFile *> directories;
    int popups = 0;
  } seen;
  // The casts give both elements one type, which the braced list needs.
  for (gpointer instance : {gpointer(view), gpointer(other)}) {
    // The plus sign turns the lambda into a function pointer, which G_CALLBACK can cast. The user
    // data comes last, after the signal's own arguments.
    g_signal_connect(instance, "change-directory",
                     G_CALLBACK(+[](gpointer, MorvekFile *dir, Seen *s) { s->directories.push_back(dir); }), &seen);
    g_signal_connect(instance, "popup-folder-menu", G_CALLBACK(+[](gpointer, Seen *s) { ++s->popups; }), &seen);
  }

  // The test view leaves the slot empty: only the handler runs.
  morvek_navigator_change_directory(MORVEK_NAVIGATOR(view), a);
  morvek_navigator_change_directory(MORVEK_NAVIGATOR(other), b);
  EXPECT_EQ(seen.directories, (std::vector<MorvekFile *>{a, b}));
  // The filled slot ran in addition to the connected handler, which had already recorded "b".
  EXPECT_EQ(other->closure_runs, 1);

  morvek_navigator_popup_folder_menu(MORVEK_NAVIGATOR(view));
  morvek_navigator_popup_folder_menu(MORVEK_NAVIGATOR(other));
  EXPECT_EQ(seen.popups, 2);
  g_object_unref(other);
}

}  // namespace
