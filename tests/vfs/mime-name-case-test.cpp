// Literal and glob rules are written in lower case, so names are tried again in lower case. Plain
// ASCII names are lowered without GLib; these tests hold that to g_utf8_strdown's answers.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "util/ref-ptr.h"
#include "vfs/mime-database.h"

namespace {

std::string type_of(MorvekVfsMimeDatabase *db, const std::string &name, bool through_file, bool fast) {
  MorvekVfsMimeInfo *info =
      through_file ? morvek_vfs_mime_database_get_info_for_file_po(db, ("/nowhere/" + name).c_str(), name.c_str(), fast)
                   : morvek_vfs_mime_database_get_info_for_name(db, name.c_str());
  std::string type = info ? morvek_vfs_mime_info_get_name(info) : "(null)";
  if (info) morvek_vfs_mime_info_unref(info);
  return type;
}

TEST(MimeNameCase, CapitalsMeetTheLowerCaseRulesOfTheSystemDatabase) {
  g_setenv("XDG_DATA_DIRS", "/usr/share", TRUE);
  MorvekVfsMimeDatabase *db = morvek_vfs_mime_database_get_default();
  const std::pair<const char *, const char *> cases[] = {
      {"Makefile", "text/x-makefile"},
      {"MAKEFILE", "text/x-makefile"},
      {"Makefile.in", "text/x-makefile"},
      {"README", "text/x-readme"},
      {"ReadMe.first", "text/x-readme"},
      {"README.md", "text/markdown"},
      {"COPYING", "text/x-copying"},
      {"INSTALL", "text/x-install"},
      {"AUTHORS", "text/x-authors"},
      {"ChangeLog", "text/x-changelog"},
      {"NOTES.TXT", "text/plain"},
      {"Zz-unknown", "application/octet-stream"},
      {"\xc3\x89T\xc3\x89.TXT", "text/plain"},
      {"\xc3\x89MAKEFILE", "application/octet-stream"},
  };
  for (auto [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(type_of(db, name, false, false), type);
    // Twice through the fast lookup: the second time answers from what the first remembered.
    EXPECT_EQ(type_of(db, name, true, true), type);
    EXPECT_EQ(type_of(db, name, true, true), type);
    // The lower-case name meets the same rules in the first pass.
    morvek::GCharPtr lower(g_utf8_strdown(name, -1));
    EXPECT_EQ(type_of(db, lower.get(), false, false), type);
  }
  // A rule marked case-sensitive meets the name only as it is written.
  for (bool fast : {false, true}) {
    EXPECT_EQ(type_of(db, "core", fast, fast), "application/x-core");
    EXPECT_EQ(type_of(db, "CORE", fast, fast), "application/octet-stream");
    EXPECT_EQ(type_of(db, "x.C", fast, fast), "text/x-c++src");
    EXPECT_EQ(type_of(db, "X.GS", fast, fast), "application/octet-stream");
  }
  g_object_unref(db);
}

}  // namespace
