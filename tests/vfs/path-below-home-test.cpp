// Names below the home folder are parsed and written by shortcuts over the shared home chain. These
// tests hold them to the answers of the general code, which paths elsewhere and file URIs take.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/test-env.h"
#include "tests/vfs/name-mappings.h"
#include "vfs/path.h"

namespace {

using morvek::GCharPtr;
using morvek::GErrorPtr;

struct PathTraits {
  static void ref(MorvekVfsPath *p) { morvek_vfs_path_ref(p); }
  static void unref(MorvekVfsPath *p) { morvek_vfs_path_unref(p); }
};
using PathPtr = morvek::RefPtr<MorvekVfsPath, PathTraits>;

PathPtr parse(const std::string &text) { return PathPtr::adopt(morvek_vfs_path_new(text.c_str(), nullptr)); }
PathPtr home() { return PathPtr::adopt(morvek_vfs_path_get_for_home()); }
PathPtr root() { return PathPtr::adopt(morvek_vfs_path_get_for_root()); }
std::string str(const PathPtr &path) { return GCharPtr(morvek_vfs_path_dup_string(path.get())).get(); }
std::string uri(const PathPtr &path) { return GCharPtr(morvek_vfs_path_dup_uri(path.get())).get(); }

bool below(const PathPtr &path, const PathPtr &ancestor) {
  for (MorvekVfsPath *p = path.get(); p != nullptr; p = morvek_vfs_path_get_parent(p))
    if (p == ancestor.get()) return true;
  return false;
}

// Every reference a test takes on the prebuilt nodes must be back by its end.
class PathBelowHome : public ::testing::Test {
 protected:
  void SetUp() override { _morvek_vfs_path_init(); }
  void TearDown() override {
    MorvekVfsPath *node = morvek_vfs_path_get_for_home();
    morvek_vfs_path_unref(node);
    for (; node != nullptr; node = morvek_vfs_path_get_parent(node))
      EXPECT_EQ(_morvek_vfs_path_get_count_word(node), 1u) << morvek_vfs_path_get_name(node);
    _morvek_vfs_path_shutdown();
  }
};

// Spellings after "<home>/", among them dot components that stay below the home folder, climb
// to it, or climb out of it.
const char *const kRests[] = {"a",      "a/",        "a//b",     "./a",     "a/./b",     "a/../b",
                              "a/b/..", "a/b/../..", ".",        "",        "/",         "..",
                              "../",    "../x",      "./../x/y", "a/../..", "a/../../x", "a/b/../../../x",
                              "...",    "..a",       "a..",      ".hidden", "x/..//y/.", "d1/d2/d3/f"};

TEST_F(PathBelowHome, ParsesAsTheGeneralCodeDoes) {
  const std::string h = morvek::test::home();
  PathPtr home_node = home();
  for (const char *rest : kRests) {
    const std::string text = h + "/" + rest;
    SCOPED_TRACE(text);
    PathPtr ours = parse(text);
    ASSERT_TRUE(ours);
    // A file URI of the same name is split and matched against the home chain in full.
    GCharPtr as_uri(g_filename_to_uri(text.c_str(), nullptr, nullptr));
    ASSERT_TRUE(as_uri);
    PathPtr general = parse(as_uri.get());
    ASSERT_TRUE(general);
    EXPECT_TRUE(morvek_vfs_path_equal(ours.get(), general.get()));
    EXPECT_EQ(str(ours), str(general));
    EXPECT_EQ(below(ours, home_node), below(general, home_node));

    GCharPtr canonical(morvek_vfs_canonicalize_filename(text.c_str()));
    std::string expected = canonical.get();
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    EXPECT_EQ(str(ours), expected);
  }
  EXPECT_EQ(parse(h + "/.").get(), home_node.get());
  EXPECT_EQ(parse(h + "/a/..").get(), home_node.get());
  EXPECT_EQ(morvek_vfs_path_get_parent(parse(h + "/a/../b").get()), home_node.get());
  EXPECT_FALSE(below(parse(h + "/../x"), home_node));
}

// Below home the parser may read the home folder's bytes before the rest of the name: names of
// every length around the sizes of the blocks it reads, with a byte to escape at either end or
// none, at three depths, must come out as the same names built one child at a time, with either
// way of mapping them.
TEST_F(PathBelowHome, ParsedNamesOfEveryLengthMatchBuiltOnes) {
  const std::string h = morvek::test::home();
  auto child = [](const PathPtr &parent, const std::string &name) {
    return PathPtr::adopt(morvek_vfs_path_relative(parent.get(), name.c_str()));
  };
  morvek::test::with_each_name_mapping([&] {
    int wrong = 0;
    for (gsize length = 1; length <= 70; ++length) {
      for (const int variant : {0, 1, 2}) {
        std::string name(length, 'n');
        if (variant == 1) name.front() = ' ';
        if (variant == 2) name.back() = '#';
        for (const std::vector<std::string> &folders : {std::vector<std::string>{}, {"d"}, {"d", "Some Album"}}) {
          PathPtr built = home();
          std::string text = h;
          for (const std::string &folder : folders) {
            built = child(built, folder);
            text += "/" + folder;
          }
          built = child(built, name);
          PathPtr parsed = parse(text + "/" + name);
          if (!parsed || str(parsed) != str(built) || uri(parsed) != uri(built) ||
              !morvek_vfs_path_equal(parsed.get(), built.get()))
            ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  });
}

// Names whose unsafe bytes fall before, inside and after runs of eight, at several depths.
const char *const kNames[] = {
    "plain",     "12345678",    "1234567 ",       " 2345678",         "abcdefg h",
    "a b",       "caf\xc3\xa9", "Track 1 (live)", "abcdefghijklmnop", "abcdefghijklmno%qrstuvw#yz",
    "\x01\xff~", "%",           "semi;colon?x",   "[x]{y}|z^`<>\"\\", "!$&'()*+,-.:=@_~"};

TEST_F(PathBelowHome, TextFormsMatchThoseOfTheSameNamesElsewhere) {
  const std::string h = morvek::test::home();
  PathPtr home_node = home();
  EXPECT_EQ(str(home_node), h);
  GCharPtr home_uri(g_filename_to_uri(h.c_str(), nullptr, nullptr));
  EXPECT_EQ(uri(home_node), home_uri.get());

  PathPtr inside = home_node;
  PathPtr elsewhere = PathPtr::adopt(morvek_vfs_path_relative(root().get(), "elsewhere"));
  for (const char *name : kNames) {
    inside = PathPtr::adopt(morvek_vfs_path_relative(inside.get(), name));
    elsewhere = PathPtr::adopt(morvek_vfs_path_relative(elsewhere.get(), name));
    SCOPED_TRACE(str(inside));
    const std::string tail = uri(elsewhere).substr(std::string("file:///elsewhere").size());
    EXPECT_EQ(uri(inside), uri(home_node) + tail);
    EXPECT_EQ(str(inside), h + str(elsewhere).substr(std::string("/elsewhere").size()));
    GCharPtr decoded(g_filename_from_uri(uri(inside).c_str(), nullptr, nullptr));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.get(), str(inside));
    EXPECT_TRUE(morvek_vfs_path_equal(parse(uri(inside)).get(), inside.get()));

    // The buffer forms fill exactly the needed size and refuse one byte less.
    for (bool as_uri : {false, true}) {
      const std::string expected = as_uri ? uri(inside) : str(inside);
      auto call = [&](gchar *buf, gsize size, GError **error) {
        return as_uri ? morvek_vfs_path_to_uri(inside.get(), buf, size, error)
                      : morvek_vfs_path_to_string(inside.get(), buf, size, error);
      };
      std::vector<gchar> exact(expected.size() + 1, 'X');
      EXPECT_EQ(call(exact.data(), exact.size(), nullptr), gssize(exact.size()));
      EXPECT_EQ(std::string(exact.data()), expected);
      std::vector<gchar> roomy(4 * expected.size() + 16, 'X');
      EXPECT_EQ(call(roomy.data(), roomy.size(), nullptr), gssize(exact.size()));
      EXPECT_EQ(std::string(roomy.data()), expected);
      GError *error = nullptr;
      std::vector<gchar> small(expected.size(), 'X');
      EXPECT_EQ(call(small.data(), small.size(), &error), -1);
      GErrorPtr owned(error);
      EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG));
      EXPECT_EQ(std::string(small.data(), small.size()), std::string(small.size(), 'X'));
    }
  }
}

}  // namespace
