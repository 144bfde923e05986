/*
 * Implements the GObject types that the extension tests work with: a file info with fixed answers,
 * a small enumeration and a renamer whose settings are properties. The getters of the file read
 * its name and folder flag and count each run, while the two signal slots write to a trace instead
 * and leave the counter alone. The renamer's accessors copy between properties and plain fields,
 * and its class setup refers to the enumeration, which is registered on first use.
 */
#include "tests/extensions/test-objects.h"

namespace {

// Returns a new string that the caller frees, as do the other text getters here.
gchar *file_get_name(MorvekxFileInfo *info) {
  TEST_FILE(info)->slot_calls++;
  return g_strdup(TEST_FILE(info)->name);
}

gchar *file_get_uri(MorvekxFileInfo *info) {
  TEST_FILE(info)->slot_calls++;
  return g_strconcat("file:///tmp/", TEST_FILE(info)->name, nullptr);
}

gchar *file_get_parent_uri(MorvekxFileInfo *info) {
  TEST_FILE(info)->slot_calls++;
  return g_strdup("file:///tmp");
}

gchar *file_get_uri_scheme(MorvekxFileInfo *info) {
  TEST_FILE(info)->slot_calls++;
  return g_strdup("file");
}

gchar *file_get_mime_type(MorvekxFileInfo *info) {
  TEST_FILE(info)->slot_calls++;
  return g_strdup(TEST_FILE(info)->directory ? "inode/directory" : "text/plain");
}

// Compares the exact name without any hierarchy of types, and against the same two strings that
// the getter returns. The argument must not be null, because g_str_equal() compares it as a
// string.
gboolean file_has_mime_type(MorvekxFileInfo *info, const gchar *mime_type) {
  TEST_FILE(info)->slot_calls++;
  return g_str_equal(mime_type, TEST_FILE(info)->directory ? "inode/directory" : "text/plain");
}

gboolean file_is_directory(MorvekxFileInfo *info) {
  TEST_FILE(info)->slot_calls++;
  return TEST_FILE(info)->directory;
}

// There is no info behind a test file, but the call is counted like that of any other getter.
MorvekVfsInfo *file_get_vfs_info(MorvekxFileInfo *info) {
  TEST_FILE(info)->slot_calls++;
  return nullptr;
}

// Writing to a shared trace shows where the class closure ran in relation to the handlers of a
// test, which a counter could not.
void file_changed(MorvekxFileInfo *info) { g_string_append(TEST_FILE(info)->trace, "slot:changed;"); }
void file_renamed(MorvekxFileInfo *info) { g_string_append(TEST_FILE(info)->trace, "slot:renamed;"); }

void file_info_init(MorvekxFileInfoInterface *iface) {
  iface->get_name = file_get_name;
  iface->get_uri = file_get_uri;
  iface->get_parent_uri = file_get_parent_uri;
  iface->get_uri_scheme = file_get_uri_scheme;
  iface->get_mime_type = file_get_mime_type;
  iface->has_mime_type = file_has_mime_type;
  iface->is_directory = file_is_directory;
  iface->get_vfs_info = file_get_vfs_info;
  iface->changed = file_changed;
  iface->renamed = file_renamed;
}

}  // namespace

G_DEFINE_TYPE_WITH_CODE(TestFile, test_file, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_FILE_INFO, file_info_init))

static void test_file_finalize(GObject *object) {
  g_free(TEST_FILE(object)->name);
  // TRUE frees the characters together with the GString.
  g_string_free(TEST_FILE(object)->trace, TRUE);
  // The parent comes last, since the fields above are still read through the instance.
  G_OBJECT_CLASS(test_file_parent_class)->finalize(object);
}

static void test_file_class_init(TestFileClass *klass) { G_OBJECT_CLASS(klass)->finalize = test_file_finalize; }

// The trace has to exist before the first signal, because the slots append to it without a check.
static void test_file_init(TestFile *file) { file->trace = g_string_new(nullptr); }

// Name and folder flag are ordinary fields and not properties, so they are filled in after
// construction. The name is copied, and the caller owns the returned reference.
TestFile *test_file_new(const gchar *name, gboolean directory) {
  auto *file = TEST_FILE(g_object_new(TEST_TYPE_FILE, nullptr));
  file->name = g_strdup(name);
  file->directory = directory;
  return file;
}

GType test_mode_get_type(void) {
  static GType type;
  if (type == 0) {
    // GObject keeps a pointer to this table and does not copy it, so it must be static. The row of
    // zeros ends it. TEST_MODE_BOTH has to stay the last real row, because the renamer test
    // expects an unknown name to load as the last value.
    static const GEnumValue values[] = {
        {TEST_MODE_PREFIX, "TEST_MODE_PREFIX", "prefix"},
        {TEST_MODE_SUFFIX, "TEST_MODE_SUFFIX", "suffix"},
        {TEST_MODE_BOTH, "TEST_MODE_BOTH", "both"},
        {0, nullptr, nullptr},
    };
    type = g_enum_register_static("TestMode", values);
  }
  return type;
}

G_DEFINE_TYPE(TestRenamer, test_renamer, MORVEKX_TYPE_RENAMER)

namespace {

// GObject reserves property id 0, so the first name only takes up that number.
enum { PROP_0, PROP_START_OFFSET, PROP_START_OFFSET_MODE, PROP_CASE_SENSITIVE, PROP_SHIFT, PROP_TEXT, PROP_RATIO };

void renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  TestRenamer *r = TEST_RENAMER(object);
  switch (prop_id) {
    case PROP_START_OFFSET:
      g_value_set_uint(value, r->start_offset);
      break;
    case PROP_START_OFFSET_MODE:
      g_value_set_enum(value, r->start_offset_mode);
      break;
    case PROP_CASE_SENSITIVE:
      g_value_set_boolean(value, r->case_sensitive);
      break;
    case PROP_SHIFT:
      g_value_set_int(value, r->shift);
      break;
    case PROP_TEXT:
      // Stores a copy in the value, so the caller never holds the renamer's own string.
      g_value_set_string(value, r->text);
      break;
    case PROP_RATIO:
      g_value_set_double(value, r->ratio);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  TestRenamer *r = TEST_RENAMER(object);
  switch (prop_id) {
    case PROP_START_OFFSET:
      r->start_offset = g_value_get_uint(value);
      break;
    case PROP_START_OFFSET_MODE:
      r->start_offset_mode = TestMode(g_value_get_enum(value));
      break;
    case PROP_CASE_SENSITIVE:
      r->case_sensitive = g_value_get_boolean(value);
      break;
    case PROP_SHIFT:
      r->shift = g_value_get_int(value);
      break;
    case PROP_TEXT:
      // On the first set the field is still null from the cleared instance, which g_free()
      // accepts. A null value is copied as null and so clears the text.
      g_free(r->text);
      r->text = g_value_dup_string(value);
      break;
    case PROP_RATIO:
      r->ratio = g_value_get_double(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void renamer_finalize(GObject *object) {
  g_free(TEST_RENAMER(object)->text);
  G_OBJECT_CLASS(test_renamer_parent_class)->finalize(object);
}

}  // namespace

static void test_renamer_class_init(TestRenamerClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = renamer_get_property;
  object_class->set_property = renamer_set_property;
  object_class->finalize = renamer_finalize;
  // Without a construct flag GObject does not apply the defaults given below to a new object. They
  // only describe the properties, and the instance initialiser has to agree with them.
  const auto rw = GParamFlags(G_PARAM_READWRITE);
  g_object_class_install_property(object_class, PROP_START_OFFSET,
                                  g_param_spec_uint("start-offset", nullptr, nullptr, 0, G_MAXUINT, 1, rw));
  g_object_class_install_property(
      object_class, PROP_START_OFFSET_MODE,
      g_param_spec_enum("start-offset-mode", nullptr, nullptr, TEST_TYPE_MODE, TEST_MODE_PREFIX, rw));
  g_object_class_install_property(object_class, PROP_CASE_SENSITIVE,
                                  g_param_spec_boolean("case-sensitive", nullptr, nullptr, FALSE, rw));
  g_object_class_install_property(object_class, PROP_SHIFT,
                                  g_param_spec_int("shift", nullptr, nullptr, G_MININT, G_MAXINT, 0, rw));
  g_object_class_install_property(object_class, PROP_TEXT, g_param_spec_string("text", nullptr, nullptr, nullptr, rw));
  g_object_class_install_property(object_class, PROP_RATIO,
                                  g_param_spec_double("ratio", nullptr, nullptr, 0, 10, 0.5, rw));
}

// Sets just the two defaults that are not zero. The other fields get theirs from the cleared
// instance: TEST_MODE_PREFIX, FALSE, 0 and no text. A default changed in the class setup has to be
// changed here as well.
static void test_renamer_init(TestRenamer *r) {
  r->start_offset = 1;
  r->ratio = 0.5;
}

