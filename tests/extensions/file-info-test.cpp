/*
 * Checks the file-info interface from the caller's side, with a test implementation that counts
 * its slot calls and keeps a text trace. The list test follows reference counts through copying,
 * freeing and storage in a boxed value. The others check that wrappers reach the implementation,
 * that signals run the slot ahead of connected handlers, and that refused arguments are logged
 * without reaching the slot.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extensions/file-info.h"
#include "tests/common/gtk-helpers.h"
#include "tests/extensions/test-objects.h"

using morvek::test::LogCapture;

namespace {

// Takes over a string returned by a wrapper and frees it after copying. Null becomes "(null)",
// because a std::string cannot be built from a null pointer; an unexpected null then fails the
// comparison with readable text.
std::string take(gchar *s) {
  std::string out = s ? s : "(null)";
  g_free(s);
  return out;
}

}  // namespace

// Each file's count goes from 1 at creation to 2 while a copy exists, and back to 1 when the copy
// is freed.
TEST(FileInfoList, CopyKeepsOrderAndTakesOneReferencePerElement) {
  TestFile *files[] = {test_file_new("a", FALSE), test_file_new("b", TRUE), test_file_new("c", FALSE)};
  GList *list = nullptr;
  for (TestFile *f : files) list = g_list_append(list, f);  // the list holds the creation references

  GList *copy = morvekx_file_info_list_copy(list);
  // Fatal on purpose: the loop below takes one step per file and would run off the end of a
  // shorter list.
  ASSERT_EQ(g_list_length(copy), 3u);
  GList *lp = copy;
  for (TestFile *f : files) {
    EXPECT_EQ(lp->data, f);
    EXPECT_EQ(G_OBJECT(f)->ref_count, 2u);
    lp = lp->next;
  }
  // The elements are shared but the list cells are not, so freeing the copy leaves the original
  // usable.
  EXPECT_NE(copy, list);
  morvekx_file_info_list_free(copy);
  for (TestFile *f : files) EXPECT_EQ(G_OBJECT(f)->ref_count, 1u);

  // As a property value the boxed type copies and frees through the same operations.
  EXPECT_STREQ(g_type_name(MORVEKX_TYPE_FILE_INFO_LIST), "MorvekxFileInfoList");
  GValue value = G_VALUE_INIT;
  g_value_init(&value, MORVEKX_TYPE_FILE_INFO_LIST);
  // Setting a boxed value copies the list, so the original stays the test's own to free.
  g_value_set_boxed(&value, list);
  for (TestFile *f : files) EXPECT_EQ(G_OBJECT(f)->ref_count, 2u);
  g_value_unset(&value);
  for (TestFile *f : files) EXPECT_EQ(G_OBJECT(f)->ref_count, 1u);

  EXPECT_EQ(morvekx_file_info_list_copy(nullptr), nullptr);
  // Drops the creation references, so the files must not be used after this.
  morvekx_file_info_list_free(list);
}

TEST(FileInfo, WrappersDispatchToTheImplementation) {
  TestFile *file = test_file_new("notes.txt", FALSE);
  auto *info = MORVEKX_FILE_INFO(file);
  EXPECT_EQ(take(morvekx_file_info_get_name(info)), "notes.txt");
  EXPECT_EQ(take(morvekx_file_info_get_uri(info)), "file:///tmp/notes.txt");
  EXPECT_EQ(take(morvekx_file_info_get_parent_uri(info)), "file:///tmp");
  EXPECT_EQ(take(morvekx_file_info_get_uri_scheme(info)), "file");
  EXPECT_EQ(take(morvekx_file_info_get_mime_type(info)), "text/plain");
  EXPECT_TRUE(morvekx_file_info_has_mime_type(info, "text/plain"));
  EXPECT_FALSE(morvekx_file_info_is_directory(info));
  EXPECT_EQ(morvekx_file_info_get_vfs_info(info), nullptr);
  // One slot call for each of the eight wrappers above. The total also shows that the null from
  // get_vfs_info came from the implementation.
  EXPECT_EQ(file->slot_calls, 8);
  g_object_unref(file);
}

// The slot and the handlers append to the same trace, so the string gives their order. Handlers
// connected this way would run ahead of a run-last class handler, so the expected text depends on
// the slot running in the signal's first stage.
TEST(FileInfo, SignalsRunTheSlotBeforeConnectedHandlers) {
  TestFile *file = test_file_new("a", FALSE);
  auto append = +[](TestFile *f, gpointer what) { g_string_append(f->trace, static_cast<const char *>(what)); };
  g_signal_connect(file, "renamed", G_CALLBACK(append), gpointer("handler:renamed;"));
  g_signal_connect(file, "changed", G_CALLBACK(append), gpointer("handler:changed;"));
  morvekx_file_info_renamed(MORVEKX_FILE_INFO(file));
  morvekx_file_info_changed(MORVEKX_FILE_INFO(file));
  EXPECT_STREQ(file->trace->str, "slot:renamed;handler:renamed;slot:changed;handler:changed;");
  g_object_unref(file);
}

TEST(FileInfo, RefusedArgumentsAreReportedUnderTheDomainAndSkipTheSlot) {
  TestFile *file = test_file_new("a", FALSE);
  GObject *not_a_file = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  // A plain cast, because the checking macro could log a warning of its own for an object of the
  // wrong type.
  auto *other = reinterpret_cast<MorvekxFileInfo *>(not_a_file);

  struct Case {
    const char *function;
    std::function<bool()> call;  // true when the neutral result came back
  };
  // The rows mix null with an object that lacks the interface. The last two functions return
  // nothing, so the comma operator supplies true and the log message is the real check.
  const Case cases[] = {
      {"morvekx_file_info_get_name", [&] { return morvekx_file_info_get_name(nullptr) == nullptr; }},
      {"morvekx_file_info_get_uri", [&] { return morvekx_file_info_get_uri(other) == nullptr; }},
      {"morvekx_file_info_get_parent_uri", [&] { return morvekx_file_info_get_parent_uri(nullptr) == nullptr; }},
      {"morvekx_file_info_get_uri_scheme", [&] { return morvekx_file_info_get_uri_scheme(nullptr) == nullptr; }},
      {"morvekx_file_info_get_mime_type", [&] { return morvekx_file_info_get_mime_type(other) == nullptr; }},
      {"morvekx_file_info_has_mime_type", [&] { return !morvekx_file_info_has_mime_type(nullptr, "text/plain"); }},
      {"morvekx_file_info_is_directory", [&] { return !morvekx_file_info_is_directory(other); }},
      {"morvekx_file_info_get_vfs_info", [&] { return morvekx_file_info_get_vfs_info(nullptr) == nullptr; }},
      {"morvekx_file_info_changed", [&] { return morvekx_file_info_changed(nullptr), true; }},
      {"morvekx_file_info_renamed", [&] { return morvekx_file_info_renamed(other), true; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    LogCapture log({"morvekx"});
    log.expect("morvekx", G_LOG_LEVEL_CRITICAL, std::string("*") + c.function + ":*'MORVEKX_IS_FILE_INFO (file_info)'*");
    EXPECT_TRUE(c.call());
    log.check();
  }

  // A missing MIME type is refused before the file is consulted.
  LogCapture log({"morvekx"});
  log.expect("morvekx", G_LOG_LEVEL_CRITICAL, "*morvekx_file_info_has_mime_type:*'mime_type != NULL'*");
  EXPECT_FALSE(morvekx_file_info_has_mime_type(MORVEKX_FILE_INFO(file), nullptr));
  log.check();
  // Only the call just above was given this file, so a zero count shows it was refused before the
  // slot ran.
  EXPECT_EQ(file->slot_calls, 0);
  EXPECT_EQ(file->trace->len, 0u);

  g_object_unref(not_a_file);
  g_object_unref(file);
}
