/*
 * Drives the path library through its C interface: text is parsed into nodes, the nodes are
 * written back as local names or URIs, and the results are held against literal tables, outside
 * tools or the same names built one child at a time. The fixture starts the node cache before a
 * test body and shuts it down afterwards, so the smart pointers of a body must have let go by
 * then. Prebuilt nodes (home and its parents, the two roots) are shared and can be compared by
 * address, while other paths are compared by value. Later tests stress both ways of mapping names,
 * page ends, reference counts across threads and the reuse of released memory.
 */
#include "vfs/path.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/test-env.h"
#include "tests/vfs/name-mappings.h"

namespace {

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::GStrvPtr;

// Lets RefPtr keep a node alive through the C reference calls. PathPtr::adopt takes over a
// reference the caller already owns, while constructing a PathPtr from a plain pointer takes a new
// one, so a borrowed pointer must not go through adopt: the count checked at the end of the test
// would come out one short.
struct PathTraits {
  static void ref(MorvekVfsPath *p) { morvek_vfs_path_ref(p); }
  static void unref(MorvekVfsPath *p) { morvek_vfs_path_unref(p); }
};
using PathPtr = morvek::RefPtr<MorvekVfsPath, PathTraits>;

// Gives back the list cells together with the references they hold on paths. unique_ptr does not
// call its deleter on null, which is how an empty list is represented.
struct ListDeleter {
  void operator()(GList *l) const { morvek_vfs_path_list_free(l); }
};
using ListPtr = std::unique_ptr<GList, ListDeleter>;

// The scheme shares one word with the reference count, so the trash root at its single static
// reference reads 1 | kTrash, where a file path would read plain 1.
constexpr guint kTrash = MORVEK_VFS_PATH_SCHEME_TRASH;

// Records the critical messages of the library's log domain instead of printing them.
class CriticalCatcher {
 public:
  // The handler keeps the address of messages_, so a catcher has to stay where it was constructed
  // until its destructor removes the handler.
  CriticalCatcher() {
    // GLib picks a handler only if its mask holds all the flags of the message, so the fatal and
    // recursion flags are listed too; without them a critical made fatal would go past this one to
    // the default handler.
    id_ = g_log_set_handler(
        "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
          static_cast<std::vector<std::string> *>(data)->push_back(message);
        },
        &messages_);
  }
  // Runs before messages_ is destroyed, so the log can't call back into a dead vector. Criticals
  // after this scope get the usual handling again.
  ~CriticalCatcher() { g_log_remove_handler("morvek-vfs", id_); }
  const std::vector<std::string> &messages() const { return messages_; }

 private:
  guint id_;
  std::vector<std::string> messages_;
};

// A failure is recorded with the input and the library's message, but the null path is still
// returned. Callers that go on to use the result in a loop therefore assert on it first.
PathPtr parse(const std::string &text) {
  GError *error = nullptr;
  PathPtr path = PathPtr::adopt(morvek_vfs_path_new(text.c_str(), &error));
  EXPECT_TRUE(path) << text << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return path;
}

// The child holds its own reference on its parent, which is why temporaries can be nested, as in
// child(child(root(), "a"), "b"): the inner PathPtr lets go at the end of the expression and the
// chain stays whole. A refused name gives a null PathPtr.
PathPtr child(const PathPtr &parent, const std::string &name) {
  return PathPtr::adopt(morvek_vfs_path_relative(parent.get(), name.c_str()));
}

// The std::string is copied before the GCharPtr temporary frees the library's buffer at the end of
// the full expression. The path must not be null, since a std::string can't be built from a null
// pointer.
std::string str(const PathPtr &path) { return GCharPtr(morvek_vfs_path_dup_string(path.get())).get(); }
std::string uri(const PathPtr &path) { return GCharPtr(morvek_vfs_path_dup_uri(path.get())).get(); }

// A call takes one more reference on the same prebuilt node, and the PathPtr gives it back. That
// is what makes comparing .get() values with EXPECT_EQ meaningful for the roots and home.
PathPtr root() { return PathPtr::adopt(morvek_vfs_path_get_for_root()); }
PathPtr home() { return PathPtr::adopt(morvek_vfs_path_get_for_home()); }
PathPtr trash() { return PathPtr::adopt(morvek_vfs_path_get_for_trash()); }

// Two digits per byte let names with newlines, quotes or invalid UTF-8 travel as command line
// arguments; 0xe4 becomes "e4". The loop variable is unsigned because a negative char shifted
// right would index before the digits.
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every test starts the path cache and, at its end, checks that each prebuilt node is back at its
// single static reference: a leaked or over-released path anywhere in the test shows up here.
class Path : public ::testing::Test {
 protected:
  void SetUp() override { _morvek_vfs_path_init(); }
  void TearDown() override {
    // The getter takes a reference that is returned at once, since it would otherwise show up in
    // the count read below. The pointer stays good through the static reference until shutdown,
    // and following the parents from home covers the file root as well.
    MorvekVfsPath *node = morvek_vfs_path_get_for_home();
    morvek_vfs_path_unref(node);
    for (; node != nullptr; node = morvek_vfs_path_get_parent(node))
      EXPECT_EQ(_morvek_vfs_path_get_count_word(node), 1u) << morvek_vfs_path_get_name(node);
    MorvekVfsPath *t = morvek_vfs_path_get_for_trash();
    morvek_vfs_path_unref(t);
    EXPECT_EQ(_morvek_vfs_path_get_count_word(t), 1u | kTrash);
    // The resolver is set for the whole process. Left in place, it would make a later test that
    // expects translation to be unsupported see it work.
    _morvek_vfs_path_set_trash_resolver(nullptr);
    // Comes after the count checks because those read the prebuilt nodes.
    _morvek_vfs_path_shutdown();
  }
};

// Roots are compared by address, which shows that parsing returns the prebuilt node and not an
// equal copy.
TEST_F(Path, RootsAndTheirTextForms) {
  EXPECT_EQ(parse("/").get(), root().get());
  EXPECT_EQ(parse("file:///").get(), root().get());
  EXPECT_EQ(parse("trash:").get(), trash().get());
  EXPECT_EQ(parse("trash:///").get(), trash().get());
  EXPECT_EQ(str(root()), "/");
  EXPECT_EQ(uri(root()), "file:///");
  // The local form carries no scheme, so both roots are written "/". Their URI and their scheme
  // are what tell them apart.
  EXPECT_EQ(str(trash()), "/");
  EXPECT_EQ(uri(trash()), "trash:///");
  EXPECT_TRUE(morvek_vfs_path_is_root(trash().get()));
  EXPECT_EQ(morvek_vfs_path_get_scheme(trash().get()), MORVEK_VFS_PATH_SCHEME_TRASH);
  EXPECT_EQ(morvek_vfs_path_get_scheme(root().get()), MORVEK_VFS_PATH_SCHEME_FILE);
  EXPECT_FALSE(morvek_vfs_path_equal(root().get(), trash().get()));
}

// Names with every byte that needs care, written as URIs and compared with two outside
// references: Python's quote with the same 79 safe characters for the exact text, GLib's
// file-URI functions for the decoding in both directions.
TEST_F(Path, UriEscapingMatchesOutsideReferences) {
  // Holds 254 bytes: NUL is left out because it ends a C string, and the slash because it
  // separates components.
  std::string all_bytes;
  for (int c = 1; c < 256; ++c)
    if (c != '/') all_bytes += char(c);
  std::vector<std::string> names = {
      "plain", "a b",        "#hash",   "100%",   "\x80\xff",  "~@:+",         "semi;colon",
      "q?x",   "[x]{y}|z^`", "quote\"", "back\\", "tab\tnl\n", "\xc3\xa4pfel", "!$&'()*,-.=_",
      "<a>",   "\x7f",       ".hidden", "...",    all_bytes,
  };
  // Every byte again in names short enough for the writer that maps a name in blocks first.
  for (gsize at = 0; at < all_bytes.size(); at += 60) names.push_back(all_bytes.substr(at, 60));

  // Python prints one line per argument, and since quoting turns a newline inside a name into %0A,
  // line i of the output belongs to names[i]. The slash is among the safe characters, so the one
  // after the folder stays as it is.
  std::vector<std::string> argv = {"python3", "-c",
                                   "import sys, urllib.parse\n"
                                   "for h in sys.argv[1:]:\n"
                                   "    print(urllib.parse.quote(bytes.fromhex(h), safe=\"!$&'()*+,-./:=@_~\"))\n"};
  // The folder "dir one" puts an escape ahead of the name itself, so escaping is checked across
  // two components and not just in the last one.
  for (const auto &n : names) argv.push_back(hex("dir one/" + n));
  const auto result = morvek::test::run_command(argv);
  ASSERT_EQ(result.status, 0) << result.err;
  GStrvPtr lines(g_strsplit(result.out.c_str(), "\n", -1));
  // The output ends in a newline, which makes g_strsplit add an empty last string; hence at least
  // as many lines as names, not exactly as many.
  ASSERT_GE(g_strv_length(lines.get()), names.size());

  for (gsize i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(hex(names[i]));
    const std::string local = "/dir one/" + names[i];
    PathPtr path = child(child(root(), "dir one"), names[i]);
    ASSERT_TRUE(path);
    const std::string ours = uri(path);
    EXPECT_EQ(ours, std::string("file:///") + lines.get()[i]);

    // GLib decodes our URI here, and below our parser reads GLib's. Together they check both
    // directions without relying on our writer and parser agreeing with each other.
    GCharPtr decoded(g_filename_from_uri(ours.c_str(), nullptr, nullptr));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded.get()), local);

    // GLib's spelling is not compared as text; it only has to parse to the same path.
    GCharPtr glib_uri(g_filename_to_uri(local.c_str(), nullptr, nullptr));
    ASSERT_TRUE(glib_uri);
    EXPECT_TRUE(morvek_vfs_path_equal(parse(glib_uri.get()).get(), path.get()));
    EXPECT_TRUE(morvek_vfs_path_equal(parse(ours).get(), path.get()));
    EXPECT_EQ(str(path), local);

    // The same name below the trash root: the same escaping behind the other prefix.
    PathPtr trashed = child(trash(), names[i]);
    const std::string trash_uri = uri(trashed);
    // Python's line starts with "dir%20one/", which is ten characters. Cutting them off leaves the
    // escaped name alone, ready for the trash prefix.
    EXPECT_EQ(trash_uri, "trash:///" + std::string(lines.get()[i]).substr(std::string("dir%20one/").size()));
    EXPECT_TRUE(morvek_vfs_path_equal(parse(trash_uri).get(), trashed.get()));
  }
}

// Parsing and child lookup must both end on the prebuilt nodes for home and its parents, whatever
// the spelling, because the library tells home by the node itself.
TEST_F(Path, BelowHomeSharesThePrebuiltChain) {
  const std::string h = morvek::test::home();  // /tmp/morvek-test-XXXXXX
  PathPtr home_node = home();
  // The parent is lent, not given, so the PathPtr is constructed directly to take its own
  // reference instead of adopting one.
  PathPtr home_parent(morvek_vfs_path_get_parent(home_node.get()));
  const std::string last = morvek_vfs_path_get_name(home_node.get());
  ASSERT_EQ(str(home_node), h);

  EXPECT_EQ(parse(h).get(), home_node.get());
  EXPECT_EQ(parse(h + "/").get(), home_node.get());
  EXPECT_TRUE(morvek_vfs_path_is_home(parse("file://" + h).get()));
  // Asking the parent for a child with home's last name must find the prebuilt node and not make a
  // second one beside it.
  EXPECT_EQ(child(home_parent, last).get(), home_node.get());
  EXPECT_EQ(parse(str(home_parent)).get(), home_parent.get());

  // Unusual spellings still land on the shared nodes.
  const std::string messy = "//tmp//./" + last + "/x/../y";
  // In the second spelling the doubled slashes and "." vanish and "x/.." cancels out, leaving
  // "/tmp/<last>/y". This relies on the test home lying directly in /tmp.
  for (const std::string &text : {h + "/y", messy, "file://" + h + "/./z/../y", "file:///tmp//" + last + "/y"}) {
    SCOPED_TRACE(text);
    PathPtr p = parse(text);
    ASSERT_TRUE(p);
    EXPECT_EQ(morvek_vfs_path_get_parent(p.get()), home_node.get());
    EXPECT_STREQ(morvek_vfs_path_get_name(p.get()), "y");
    EXPECT_EQ(_morvek_vfs_path_get_count_word(home_node.get()), 3u);  // static + ours + the child's
  }

  // A sibling that only starts with the home folder's name is not below it.
  PathPtr sibling = parse(h + "x/y");
  // For "<home>x/y" the parent is named "<last>x" and the grandparent is the shared parent of
  // home. A plain prefix match on the text would wrongly have gone through the home node.
  EXPECT_EQ(morvek_vfs_path_get_parent(morvek_vfs_path_get_parent(sibling.get())), home_parent.get());
  EXPECT_FALSE(morvek_vfs_path_is_home(morvek_vfs_path_get_parent(sibling.get())));
  EXPECT_TRUE(morvek_vfs_path_equal(parse(h + "x").get(), morvek_vfs_path_get_parent(sibling.get())));

  // The first argument is the path and the second the supposed ancestor. The relation is strict,
  // so a path is not its own ancestor, and it does not cross from trash to file even though both
  // roots are written "/".
  EXPECT_TRUE(morvek_vfs_path_is_ancestor(parse(h + "/a/b/c").get(), home_node.get()));
  EXPECT_TRUE(morvek_vfs_path_is_ancestor(parse(h + "/a/b/c").get(), parse(h + "/a").get()));
  EXPECT_FALSE(morvek_vfs_path_is_ancestor(home_node.get(), home_node.get()));
  EXPECT_FALSE(morvek_vfs_path_is_ancestor(sibling.get(), home_node.get()));
  EXPECT_FALSE(morvek_vfs_path_is_ancestor(child(trash(), "tmp").get(), root().get()));
}

TEST_F(Path, InvalidIdentifiersFailWithBadUri) {
  // The list covers missing and relative names, other schemes, a scheme in the wrong case and
  // foreign hosts. The escapes %2F and %00 are refused because decoding them would put a separator
  // or a terminator inside a single name.
  for (const char *text : {"", "relative/name", "http://host/x", "Trash:///x", "file:relative", "file:///a%2Fb",
                           "file:///a%00b", "trash:///a%2Fb", "~/x", "file://otherhost/etc", "file://OtherHost/",
                           "file://localhost.example.org/x", "file://user@localhost/x", "file://127.0.0.2/x"}) {
    SCOPED_TRACE(text);
    GError *error = nullptr;
    EXPECT_EQ(morvek_vfs_path_new(text, &error), nullptr);
    // Takes ownership straight after the call, so the error is freed even when the assertion below
    // leaves the test early.
    GErrorPtr owned(error);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI));
    // The message repeats the input exactly as given, with its escapes undecoded.
    EXPECT_EQ(std::string(error->message), std::string("The URI \"") + text + "\" is invalid");
  }
}

// The trash back end joins these names to the trash's own folders, so no spelling of "." or ".."
// may get through, escaped or not.
TEST_F(Path, TrashPathsRefuseDotComponents) {
  // "%2E%2E" and "%2e" turn into dots when decoded, so a check on the raw text alone would let
  // them through. The last two inputs put the dots right behind the shorter prefixes.
  for (const char *text : {"trash:///..", "trash:///a/../b", "trash:///.", "trash:///a/.", "trash:///%2E%2E/etc",
                           "trash:///x/%2e", "trash:..", "trash://../x"}) {
    SCOPED_TRACE(text);
    GError *error = nullptr;
    EXPECT_EQ(morvek_vfs_path_new(text, &error), nullptr);
    GErrorPtr owned(error);
    EXPECT_TRUE(g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI));
  }
  // Parsing reports bad input through a GError, but a bad child name counts as a programming
  // error: the call logs a critical and returns null. Two refused names make two messages.
  CriticalCatcher catcher;
  EXPECT_EQ(morvek_vfs_path_relative(trash().get(), ".."), nullptr);
  EXPECT_EQ(morvek_vfs_path_relative(child(trash(), "a").get(), "."), nullptr);
  EXPECT_EQ(catcher.messages().size(), 2u);

  PathPtr ab = parse("trash:///a%20b");
  EXPECT_EQ(morvek_vfs_path_get_parent(ab.get()), trash().get());
  EXPECT_STREQ(morvek_vfs_path_get_name(ab.get()), "a b");
  EXPECT_EQ(uri(ab), "trash:///a%20b");
  EXPECT_EQ(str(parse("trash://x//y")), "/x/y");
  // Three dots are an ordinary name; only one or two have a special meaning.
  EXPECT_EQ(uri(parse("trash:x/...")), "trash:///x/...");
  // The trash has no shared home chain.
  PathPtr in_trash = parse("trash://" + morvek::test::home());
  EXPECT_FALSE(morvek_vfs_path_is_home(in_trash.get()));
  EXPECT_EQ(morvek_vfs_path_get_scheme(in_trash.get()), MORVEK_VFS_PATH_SCHEME_TRASH);
}

// Only a host that names this machine makes a file URI local; any other host was refused above.
TEST_F(Path, FileUrisOfThisMachineAreLocal) {
  const std::string self = g_get_host_name();
  // The host may be empty, "localhost" in any mix of case as the third input has it, or this
  // machine's own name. It leaves no trace in the path, which reads "/etc/x" in each case.
  for (const std::string &text : {std::string("file:///etc/x"), std::string("file://localhost/etc/x"),
                                  std::string("file://LocalHost/etc/x"), "file://" + self + "/etc/x"}) {
    SCOPED_TRACE(text);
    PathPtr p = parse(text);
    ASSERT_TRUE(p);
    EXPECT_EQ(str(p), "/etc/x");
    EXPECT_EQ(morvek_vfs_path_get_scheme(p.get()), MORVEK_VFS_PATH_SCHEME_FILE);
  }
  EXPECT_EQ(parse("file://localhost/").get(), root().get());
}

TEST_F(Path, FileUrisAreCanonicalised) {
  EXPECT_EQ(str(parse("file:///a/../b/./c")), "/b/c");
  EXPECT_EQ(str(parse("file:///..")), "/");
  // Escapes are decoded before dot components are resolved, so "%2E%2E" climbs like a plain "..".
  // In a trash URI the same spelling is refused.
  EXPECT_EQ(str(parse("file:///a/%2E%2E/b")), "/b");
  EXPECT_TRUE(morvek_vfs_path_equal(parse("file:///x//y").get(), parse("/x/y").get()));
}

// Works on text alone, without nodes. Unlike parsing it keeps a trailing slash, reduced to one:
// "/a//" gives "/a/". A ".." at the root stays there, so in "/a/../../b" the first one removes
// "a", the second changes nothing, and the result is "/b".
TEST_F(Path, Canonicalisation) {
  const std::pair<const char *, const char *> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"///a///b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a"},
      {"/.", "/"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/..", "/a"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"/a/b/../../..", "/"},
      {"/.../a", "/.../a"},
      {"/.profile", "/.profile"},
      {"/a/..b/b..", "/a/..b/b.."},
      {"/a/b/", "/a/b/"},
      {"/a//", "/a/"},
      {"/a/./../b/", "/b/"},
  };
  for (auto [in, out] : cases) {
    GCharPtr got(morvek_vfs_canonicalize_filename(in));
    EXPECT_STREQ(got.get(), out) << in;
  }
  CriticalCatcher catcher;
  EXPECT_EQ(morvek_vfs_canonicalize_filename(nullptr), nullptr);
  EXPECT_EQ(catcher.messages().size(), 1u);
}

// A name must be one non-empty component without a slash, and the parent must not be null. Each of
// the three calls breaks one of these rules and logs one critical, so message 1 belongs to "a/b".
TEST_F(Path, ChildrenRefuseBadNames) {
  CriticalCatcher catcher;
  EXPECT_EQ(morvek_vfs_path_relative(root().get(), ""), nullptr);
  EXPECT_EQ(morvek_vfs_path_relative(root().get(), "a/b"), nullptr);
  EXPECT_EQ(morvek_vfs_path_relative(nullptr, "a"), nullptr);
  // Has to stop the test on a mismatch, because the next line indexes the vector.
  ASSERT_EQ(catcher.messages().size(), 3u);
  EXPECT_NE(catcher.messages()[1].find("morvek_vfs_path_relative: assertion"), std::string::npos)
      << catcher.messages()[1];
}

// Names straddling the 4-byte word boundary, which is where the word-wise comparison could slip.
TEST_F(Path, EqualityAndHash) {
  // Besides names that differ in their last byte or in length, such as "/abcd" and "/abcde", the
  // table has paths with equal last names under different parents or at different depths. Those
  // share a hash, so comparing the whole chain is what separates them.
  const std::pair<const char *, const char *> different[] = {
      {"/abc", "/abd"},       {"/abcd", "/abce"}, {"/abcd", "/abcde"}, {"/abcdefgh", "/abcdefg"},
      {"/x/abcd", "/y/abcd"}, {"/a/b", "/b"},     {"/b", "/a/b"},      {"/abcdefghi", "/abcdefghj"},
  };
  for (auto [a, b] : different) {
    EXPECT_FALSE(morvek_vfs_path_equal(parse(a).get(), parse(b).get())) << a << " " << b;
    // Equality is asked both ways round, so that a comparison led by the length or depth of one
    // side can't pass by luck of the order.
    EXPECT_FALSE(morvek_vfs_path_equal(parse(b).get(), parse(a).get())) << b << " " << a;
  }
  for (const char *p : {"/abcd", "/abcdefgh/ijkl", "/a/b/c", "/"}) {
    PathPtr a = parse(p);
    PathPtr b = parse(p);
    EXPECT_TRUE(morvek_vfs_path_equal(a.get(), b.get())) << p;
    EXPECT_EQ(morvek_vfs_path_hash(a.get()), morvek_vfs_path_hash(b.get()));
  }
  EXPECT_FALSE(morvek_vfs_path_equal(parse("/a").get(), child(trash(), "a").get()));
  EXPECT_TRUE(morvek_vfs_path_equal(child(child(root(), "a"), "b").get(), parse("/a/b").get()));

  // Only the last name and the scheme count; bytes are signed.
  EXPECT_EQ(morvek_vfs_path_hash(parse("/x/ab").get()), 97u * 31 + 98);
  // The scheme bits are the starting value, to which the name is added with a factor of 31 per
  // byte. The sum wraps at 32 bits: "ab" gives 97 * 31 + 98 = 3105 below the file root and
  // 0xC0000000 + 3105 below the trash.
  EXPECT_EQ(morvek_vfs_path_hash(child(trash(), "ab").get()), (0x40000000u + 97) * 31 + 98);
  // As a signed char 0xff is -1, and 0 * 31 - 1 wraps to 0xffffffff. An unsigned char would give
  // 255 instead.
  EXPECT_EQ(morvek_vfs_path_hash(parse("/\xff").get()), 0xffffffffu);
  EXPECT_EQ(morvek_vfs_path_hash(parse("/a\xff").get()), 97u * 31 - 1);

  GHashTable *table = g_hash_table_new(morvek_vfs_path_hash, morvek_vfs_path_equal);
  PathPtr key = parse("/k/e/y");
  // The table was made without destroy functions and takes no reference, so key has to outlive it.
  g_hash_table_add(table, key.get());
  EXPECT_TRUE(g_hash_table_contains(table, parse("file:///k/e/y").get()));
  // Same last name and scheme, hence the same hash as the stored key: the lookup reaches the
  // equality function, which must notice the different parent.
  EXPECT_FALSE(g_hash_table_contains(table, parse("/k/f/y").get()));
  g_hash_table_destroy(table);
}

// The buffer forms must fill a buffer of exactly the needed size and refuse one byte less.
TEST_F(Path, BufferSizesExactAndOneShort) {
  // The paths cover both roots, one and two components, a space below the trash, and bytes that
  // grow to three characters in a URI: "/%#\xe4" takes 4 bytes as a local name and "/%25%23%E4"
  // alone takes 10.
  const std::vector<PathPtr> paths = {root(),          trash(), parse("/a"), parse("/ab/cde"), child(trash(), "x y"),
                                      parse("/%#\xe4")};
  for (const auto &path : paths) {
    for (bool as_uri : {false, true}) {
      const std::string expected = as_uri ? uri(path) : str(path);
      SCOPED_TRACE(expected);
      auto call = [&](gchar *buf, gsize size, GError **error) {
        return as_uri ? morvek_vfs_path_to_uri(path.get(), buf, size, error)
                      : morvek_vfs_path_to_string(path.get(), buf, size, error);
      };
      // One byte more than the text for the terminating NUL, which the returned size counts too.
      std::vector<gchar> buf(expected.size() + 1, 'X');
      EXPECT_EQ(call(buf.data(), buf.size(), nullptr), gssize(buf.size()));
      EXPECT_EQ(std::string(buf.data()), expected);

      GError *error = nullptr;
      // Room for the text but not for its NUL, the closest miss there is.
      std::vector<gchar> small(expected.size(), 'X');
      EXPECT_EQ(call(small.data(), small.size(), &error), -1);
      GErrorPtr owned(error);
      ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG));
      EXPECT_STREQ(error->message, as_uri ? "URI too long to fit into buffer" : "Path too long to fit into buffer");
      EXPECT_EQ(std::string(small.data(), small.size()), std::string(small.size(), 'X'));  // untouched
    }
  }
  EXPECT_EQ(str(child(trash(), "x y")), "/x y");  // no scheme in the local form

  CriticalCatcher catcher;
  gchar buf[16];
  EXPECT_EQ(morvek_vfs_path_to_string(root().get(), nullptr, 16, nullptr), -1);
  EXPECT_EQ(morvek_vfs_path_to_uri(root().get(), buf, 0, nullptr), -1);
  // A GError that is already set must not be overwritten, so passing one is a caller's mistake.
  // With the null buffer, the zero size and the null path this makes four criticals and no GError.
  GError *set = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "earlier");
  EXPECT_EQ(morvek_vfs_path_to_string(root().get(), buf, sizeof buf, &set), -1);
  g_error_free(set);
  EXPECT_EQ(morvek_vfs_path_dup_uri(nullptr), nullptr);
  EXPECT_EQ(catcher.messages().size(), 4u);
}

// A text longer than a node can note its length of is measured by walking the chain: both text
// forms must still come out whole, in a buffer of any size and in one just too small.
TEST_F(Path, TextsTooLongToNoteWriteWhole) {
  std::string plain, spaced;
  // Ten names of 241 characters and thirty of 242, with a slash before each, come to 2420 + 7290 =
  // 9710 bytes.
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::to_string(i) + std::string(240, 'a' + i % 26);
    plain += "/" + name;
    // A single folder in the middle of the chain needs escaping. The URI's length is then not just
    // the local length plus a prefix, as the space becomes three characters.
    spaced += "/" + (i == 20 ? name + " x" : name);
  }
  ASSERT_GT(plain.size(), 9000u);
  const std::pair<std::string, std::string> cases[] = {
      {plain, "file://" + plain},
      {spaced, "file://" + std::string(spaced).replace(spaced.find(' '), 1, "%20")},
  };
  for (const auto &[local, expected_uri] : cases) {
    PathPtr parsed = parse(local);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(str(parsed), local);
    EXPECT_EQ(uri(parsed), expected_uri);
    EXPECT_TRUE(morvek_vfs_path_equal(parse(expected_uri).get(), parsed.get()));
    for (bool as_uri : {false, true}) {
      const std::string &expected = as_uri ? expected_uri : local;
      auto call = [&](std::vector<gchar> &buf, gsize size, GError **error) {
        return as_uri ? morvek_vfs_path_to_uri(parsed.get(), buf.data(), size, error)
                      : morvek_vfs_path_to_string(parsed.get(), buf.data(), size, error);
      };
      // The first size leaves no byte spare, the second leaves plenty; the returned size must be
      // that of the text and not of the buffer.
      for (const gsize size : {expected.size() + 1, 4 * expected.size()}) {
        std::vector<gchar> buf(size, 'X');
        EXPECT_EQ(call(buf, size, nullptr), gssize(expected.size() + 1));
        EXPECT_EQ(std::string(buf.data()), expected);
      }
      std::vector<gchar> small(expected.size(), 'X');
      GError *error = nullptr;
      EXPECT_EQ(call(small, small.size(), &error), -1);
      GErrorPtr owned(error);
      EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG));
    }
  }
}

struct ListCase {
  const char *text;
  std::vector<std::string> uris;  // expected paths as URIs; empty with fails = nothing parsed
  // One bad line refuses the whole text: "/a\nrelative\n/b" gives no list, although two of its
  // lines are good.
  bool fails;
};

TEST_F(Path, PathListReaderTable) {
  // Blanks around an entry are trimmed but those inside it are kept, and a carriage return ends
  // the entry, so "/a\r/ignored" yields just "/a". A line holding a bare "/" is skipped, while
  // "trash:" does give the trash root.
  const ListCase cases[] = {
      {"# comment\n/a\n\n/b\r\n", {"file:///a", "file:///b"}, false},
      {"/a\n  # comment\n", {}, true},  // "#" reached by skipping blanks is not a comment
      {"/\n/a\n/", {"file:///a"}, false},
      {"", {}, false},
      {"#only a comment", {}, false},
      {"\n\n   \n\t", {}, false},
      {"  /a b  \t\n", {"file:///a%20b"}, false},
      {"/a\r/ignored\n/b", {"file:///a", "file:///b"}, false},
      {"/a\n#x\n#y\n/b", {"file:///a", "file:///b"}, false},
      {"file:///a%0Ab\ntrash:///c%20d\ntrash:", {"file:///a%0Ab", "trash:///c%20d", "trash:///"}, false},
      {"/x/../y\n//z", {"file:///y", "file:///z"}, false},
      {"/a\nrelative\n/b", {}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    GError *error = nullptr;
    ListPtr list(morvek_vfs_path_list_from_string(c.text, &error));
    // Owns the error in the failing cases too, which leave the loop body early through continue.
    GErrorPtr owned(error);
    if (c.fails) {
      EXPECT_EQ(list, nullptr);
      EXPECT_TRUE(g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI));
      continue;
    }
    ASSERT_EQ(error, nullptr) << error->message;
    std::vector<std::string> got;
    for (GList *lp = list.get(); lp; lp = lp->next)
      got.push_back(GCharPtr(morvek_vfs_path_dup_uri(static_cast<MorvekVfsPath *>(lp->data))).get());
    EXPECT_EQ(got, c.uris);
  }
  GError *error = nullptr;
  // Null text is not an error: the result is the empty list and the error stays unset.
  EXPECT_EQ(morvek_vfs_path_list_from_string(nullptr, &error), nullptr);
  EXPECT_EQ(error, nullptr);
}

TEST_F(Path, PathListWriterKeepsEveryNameAcrossARoundTrip) {
  {
    // The parsed path is a temporary that dies at the end of this statement, so the list has to
    // hold a reference of its own.
    ListPtr list(morvek_vfs_path_list_append(nullptr, parse("/a").get()));
    // The list is released before it is handed over, because append returns the head of the same
    // list. Had the pointer kept it, reset would free the cells it had just been given.
    list.reset(morvek_vfs_path_list_append(list.release(), parse("trash:///b").get()));
    EXPECT_STREQ(GCharPtr(morvek_vfs_path_list_to_string(list.get())).get(), "/a\ntrash:///b");
    EXPECT_STREQ(GCharPtr(morvek_vfs_path_list_to_string(nullptr)).get(), "");
  }

  // These names hold what the reader treats specially: line ends that would split an entry, blanks
  // at either end that would be trimmed, and a leading "#". Bytes that are not UTF-8 and a literal
  // "%" check that escaping and decoding cancel out.
  const std::vector<std::string> names = {"plain",       "new\nline",     "cr\r",  "tab\tin", "space in",
                                          "ends blank ", " starts blank", "#hash", "\x7f",    "\x01",
                                          "\xe4\xff",    "100%",          "ends\t"};
  ListPtr list;
  std::vector<PathPtr> expected;
  for (const auto &n : names) {
    expected.push_back(child(parse("/d"), n));
    expected.push_back(child(trash(), n));
  }
  // The reader skips a line with a bare "/", so the round trip holds only if the writer spells the
  // file root in another way.
  expected.push_back(root());
  expected.push_back(trash());
  expected.push_back(home());
  for (const auto &p : expected) list.reset(morvek_vfs_path_list_append(list.release(), p.get()));

  GCharPtr text(morvek_vfs_path_list_to_string(list.get()));
  EXPECT_NE(std::string(text.get()).find("/d/plain\n"), std::string::npos);  // local form where it is safe
  EXPECT_NE(std::string(text.get()).find("file:///d/new%0Aline"), std::string::npos);
  EXPECT_NE(std::string(text.get()).find("file:///d/space%20in"), std::string::npos);

  GError *error = nullptr;
  ListPtr back(morvek_vfs_path_list_from_string(text.get(), &error));
  GErrorPtr owned(error);
  ASSERT_EQ(error, nullptr) << error->message;
  // A newline or return written raw would change the number of entries. Checking the length first
  // also keeps the walk below from running off the end of the list.
  ASSERT_EQ(g_list_length(back.get()), expected.size()) << text.get();
  GList *lp = back.get();
  for (const auto &p : expected) {
    EXPECT_TRUE(morvek_vfs_path_equal(lp->data, p.get())) << uri(p);
    lp = lp->next;
  }

  // The boxed list copies hold their own references.
  GList *copy = static_cast<GList *>(g_boxed_copy(MORVEK_VFS_TYPE_PATH_LIST, back.get()));
  // One reference belongs to back and one to the copy. The first entry is a child of "/d" made by
  // the reader, separate from the equal path in expected, so nothing else holds it.
  EXPECT_EQ(_morvek_vfs_path_get_count_word(static_cast<MorvekVfsPath *>(copy->data)), 2u);
  g_boxed_free(MORVEK_VFS_TYPE_PATH_LIST, copy);
  EXPECT_EQ(_morvek_vfs_path_get_count_word(static_cast<MorvekVfsPath *>(back->data)), 1u);
}

// A unit is left only when its size is exceeded: 1024 is still bytes, and 1025 / 1024 rounds to
// "1.0 kB". GB is the largest unit, so 5 * 2^40 reads "5120.0 GB".
TEST_F(Path, SizeText) {
  const std::pair<guint64, const char *> cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1024, "1024 B"},
      {1025, "1.0 kB"},
      {1536, "1.5 kB"},
      {1048576, "1024.0 kB"},
      {1048577, "1.0 MB"},
      {1073741824ull, "1024.0 MB"},
      {1073741825ull, "1.0 GB"},
      {5ull << 40, "5120.0 GB"},
      {G_MAXUINT64, "17179869184.0 GB"},
  };
  for (auto [size, text] : cases) {
    // The longest text in the table, "17179869184.0 GB", takes 17 bytes with its NUL.
    gchar buf[32];
    EXPECT_STREQ(morvek_vfs_humanize_size(size, buf, sizeof buf), text) << size;
    // With a null buffer the function allocates the text and the caller frees it.
    GCharPtr fresh(morvek_vfs_humanize_size(size, nullptr, 0));
    EXPECT_STREQ(fresh.get(), text);
  }
}

TEST_F(Path, ExpandFilename) {
  // Folds result and error into one string so that a case fits on one line. A null result is read
  // as a failure with the error set, since the message is taken from it directly.
  auto expand = [](const char *in) {
    GError *error = nullptr;
    GCharPtr out(morvek_vfs_expand_filename(in, &error));
    std::string r = out ? out.get() : std::string("error: ") + error->message;
    if (error) g_error_free(error);
    return r;
  };
  const std::string h = morvek::test::home();
  const struct passwd *pw = getpwnam("root");
  ASSERT_NE(pw, nullptr);
  // Copied at once, because getpwnam returns storage that a later lookup may overwrite, and
  // expanding "~root" needs the same user again.
  const std::string root_home = pw->pw_dir;
  EXPECT_EQ(expand(""), "error: Invalid path");
  // A tilde counts only as the first character; elsewhere it is part of the name, and a relative
  // name passes through as it is.
  EXPECT_EQ(expand("/a/~b"), "/a/~b");
  EXPECT_EQ(expand("rel~"), "rel~");
  EXPECT_EQ(expand("~"), h);
  // The slash after a bare tilde is dropped, so "~/" and "~" give the same folder.
  EXPECT_EQ(expand("~/"), h);
  EXPECT_EQ(expand("~/a/b"), h + "/a/b");
  EXPECT_EQ(expand("~root"), root_home);
  EXPECT_EQ(expand("~root/x"), root_home + "/x");
  EXPECT_EQ(expand("~no-such-user-here/x"), "error: Unknown user \"no-such-user-here\"");
}

TEST_F(Path, TranslationNeedsTheTrashBackEnd) {
  PathPtr file = parse("/f");
  PathPtr item = parse("trash:///item/inner");
  GError *error = nullptr;
  // A path that already has the wanted scheme comes back as the same node with one more reference,
  // which adopt gives back.
  EXPECT_EQ(PathPtr::adopt(morvek_vfs_path_translate(file.get(), MORVEK_VFS_PATH_SCHEME_FILE, nullptr)).get(),
            file.get());
  EXPECT_STREQ(GCharPtr(morvek_vfs_path_translate_dup_string(file.get(), MORVEK_VFS_PATH_SCHEME_FILE, nullptr)).get(),
               "/f");

  // There is no way from a file path to the trash scheme, with or without a resolver, hence
  // "invalid argument" here and "not supported" for the opposite direction below.
  EXPECT_EQ(morvek_vfs_path_translate(file.get(), MORVEK_VFS_PATH_SCHEME_TRASH, &error), nullptr);
  ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
  EXPECT_STREQ(error->message, g_strerror(EINVAL));
  // The error is cleared between calls because the library expects an unset one on entry.
  g_clear_error(&error);

  EXPECT_EQ(morvek_vfs_path_translate(item.get(), MORVEK_VFS_PATH_SCHEME_FILE, &error), nullptr);
  ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS));
  EXPECT_STREQ(error->message, "Operation not supported");
  g_clear_error(&error);

  // Receives the trash path and returns a newly allocated local name. The lambda captures nothing,
  // which is what lets it pass as a plain function pointer.
  _morvek_vfs_path_set_trash_resolver([](MorvekVfsPath *path, GError **) -> gchar * {
    GCharPtr rel(morvek_vfs_path_dup_string(path));
    return g_strconcat("/trash/files", rel.get(), nullptr);
  });
  PathPtr real = PathPtr::adopt(morvek_vfs_path_translate(item.get(), MORVEK_VFS_PATH_SCHEME_FILE, &error));
  ASSERT_TRUE(real);
  // The local form of the item is "/item/inner"; behind the resolver's "/trash/files" it makes the
  // full name, which is then parsed as a file path.
  EXPECT_EQ(uri(real), "file:///trash/files/item/inner");
  EXPECT_STREQ(GCharPtr(morvek_vfs_path_translate_dup_string(item.get(), MORVEK_VFS_PATH_SCHEME_FILE, &error)).get(),
               "/trash/files/item/inner");
}

TEST_F(Path, DisplayNameTypeHintAndBoxedCopy) {
  EXPECT_STREQ(GCharPtr(morvek_vfs_path_dup_display_name(root().get())).get(), "/");
  EXPECT_STREQ(GCharPtr(morvek_vfs_path_dup_display_name(parse("/a/\xc3\xa4").get())).get(), "\xc3\xa4");
  // 0xff can't occur in UTF-8. The test asks only for valid text and leaves open how the bad byte
  // is shown.
  GCharPtr invalid(morvek_vfs_path_dup_display_name(parse("/a/x\xff").get()));
  EXPECT_TRUE(g_utf8_validate(invalid.get(), -1, nullptr));

  PathPtr p = parse("/t");
  EXPECT_EQ(morvek_vfs_path_get_type_hint(p.get()), MORVEK_VFS_FILE_TYPE_UNKNOWN);
  morvek_vfs_path_set_type_hint(p.get(), MORVEK_VFS_FILE_TYPE_DIRECTORY);
  EXPECT_EQ(morvek_vfs_path_get_type_hint(p.get()), MORVEK_VFS_FILE_TYPE_DIRECTORY);
  EXPECT_EQ(_morvek_vfs_path_get_count_word(p.get()), 1u);  // the hint leaves the count word alone

  auto *copy = static_cast<MorvekVfsPath *>(g_boxed_copy(MORVEK_VFS_TYPE_PATH, p.get()));
  // Copying the boxed type takes a reference and returns the same node, so freeing the copy must
  // drop one reference and not destroy the path.
  EXPECT_EQ(copy, p.get());
  EXPECT_EQ(_morvek_vfs_path_get_count_word(p.get()), 2u);
  g_boxed_free(MORVEK_VFS_TYPE_PATH, copy);
  EXPECT_STREQ(g_type_name(MORVEK_VFS_TYPE_PATH_LIST), "MorvekVfsPathList");
}

// Paths are shared between the main thread and the jobs: concurrent parsing, child lookups and
// releases below the shared nodes must leave every prebuilt node at its static count (checked in
// TearDown) and free everything else (checked by the sanitizer build).
TEST_F(Path, ConcurrentReferenceCounting) {
  const std::string h = morvek::test::home();
  PathPtr shared = parse(h + "/shared");
  // Mismatches in the threads are added up here and checked once after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads make and release nodes below the same three parents, home, "shared" and the
  // trash root, so their counts are changed from several threads at once.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        MorvekVfsPath *a = morvek_vfs_path_new((h + "/d" + std::to_string(i % 7) + "/f").c_str(), nullptr);
        MorvekVfsPath *home_node = morvek_vfs_path_get_for_home();
        MorvekVfsPath *b = morvek_vfs_path_relative(home_node, ("d" + std::to_string(i % 7)).c_str());
        MorvekVfsPath *c = morvek_vfs_path_relative(shared.get(), std::to_string(t).c_str());
        // The reference on the trash root is not kept in a variable. The line after next to this
        // call recovers the node as the parent of tr and gives that reference back; tr still holds
        // its own.
        MorvekVfsPath *tr = morvek_vfs_path_relative(morvek_vfs_path_get_for_trash(), "x");
        morvek_vfs_path_unref(morvek_vfs_path_get_parent(tr));  // the trash root reference taken above
        // The two folders come from different routes, parsing and child lookup, and are separate
        // nodes, so they are compared by value.
        if (!morvek_vfs_path_equal(morvek_vfs_path_get_parent(a), b)) ++failures;
        // Both lists take references of their own. Once the first list is freed and a and c are
        // released, the copy is what keeps those two paths alive until it is freed near the end of
        // the round.
        GList *list = morvek_vfs_path_list_prepend(morvek_vfs_path_list_prepend(nullptr, a), c);
        GList *copy = morvek_vfs_path_list_copy(list);
        morvek_vfs_path_list_free(list);
        morvek_vfs_path_ref(shared.get());
        morvek_vfs_path_unref(a);
        morvek_vfs_path_unref(b);
        morvek_vfs_path_unref(c);
        morvek_vfs_path_unref(tr);
        morvek_vfs_path_unref(home_node);
        morvek_vfs_path_list_free(copy);
        morvek_vfs_path_unref(shared.get());
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Counts only our own reference: the children made under it have all been released, and the
  // joins above make sure no thread is still at work.
  EXPECT_EQ(_morvek_vfs_path_get_count_word(shared.get()), 1u);
}

}  // namespace

namespace {

// Parsing builds the canonical chain directly, whatever the spelling; a ".." that climbs through
// the shared nodes takes the general road and must land on the same result.
TEST_F(Path, ParsingOutsideHomeGivesTheCanonicalChain) {
  const std::string h = morvek::test::home();
  const std::string last = morvek_vfs_path_get_name(home().get());
  // The fifth last component of the climb matters as much as the text: "/tmp/<last>/../x" steps
  // down to the shared home node and back to /tmp, while "<last>x/../<last>" leaves a folder that
  // merely looks like home and then enters home itself.
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/a/b", "/srv/a/b"},
      {"//srv///a/./b/", "/srv/a/b"},
      {"/srv/a/../b", "/srv/b"},
      {"/srv/a/b/../../c", "/srv/c"},
      {"/../srv/./x", "/srv/x"},
      {"/srv/..", "/"},
      {"/tmp/../srv", "/srv"},
      {"/tmp/" + last + "/../x", "/tmp/x"},
      {"/tmp/" + last + "x/../" + last + "/y", h + "/y"},
      {"/srv/a/..b/c..", "/srv/a/..b/c.."},
      // Names long enough to be split another way than short ones.
      {"/srv/" + std::string(70, 'n') + "/../b", "/srv/b"},
      {"/srv/" + std::string(600, 'n') + "/./../" + std::string(300, 'm'), "/srv/" + std::string(300, 'm')},
      {"/" + std::string(40, 'a') + "//" + std::string(40, 'b') + "/..", "/" + std::string(40, 'a')},
  };
  // The output is also parsed again, so the chain from the odd spelling must equal the one from
  // the canonical spelling, not just print alike.
  for (const auto &[in, out] : cases) {
    SCOPED_TRACE(in);
    PathPtr p = parse(in);
    ASSERT_TRUE(p);
    EXPECT_EQ(str(p), out);
    EXPECT_TRUE(morvek_vfs_path_equal(p.get(), parse(out).get()));
  }
  // Through the shared nodes, a name below home lands on the prebuilt home node.
  EXPECT_EQ(morvek_vfs_path_get_parent(parse("/tmp/" + last + "x/../" + last + "/y").get()), home().get());
}

// A parsed name must be written as the same name built one child at a time, whose escaping the
// outside reference above checks: every byte, at every place relative to the blocks the parser
// reads, in names short and long (the longest past the length a node keeps of its own).
// Both ways of mapping names are held to this, where the processor has the wide one.
TEST_F(Path, ParsedNamesWriteAsTheSameNamesBuiltByChildren) {
  // Counts mismatches in one number instead of asserting on each name, as there are 19 lengths
  // times 254 bytes times 3 positions, over 14,000 names for one mapping.
  morvek::test::with_each_name_mapping([&] {
    int wrong = 0;
    for (const gsize length : {1, 2, 7, 15, 16, 17, 22, 30, 47, 53, 60, 64, 65, 100, 254, 255, 256, 300, 600}) {
      for (int c = 1; c < 256; ++c) {
        if (c == '/') continue;
        // The odd byte stands first, in the middle and last. At length 1 the three positions are
        // the same.
        for (const gsize at : {gsize(0), length / 2, length - 1}) {
          std::string name(length, 'k');
          name[at] = char(c);
          // At length 1 the byte "." makes the name a dot component, which parsing would drop from
          // the chain.
          if (name == "." || name == "..") continue;
          // The tail puts the name in the middle of the text, so its last block also holds a
          // separator and the start of the next name.
          const std::string local = "/srv/" + name + "/tail";
          PathPtr built = child(child(child(root(), "srv"), name), "tail");
          PathPtr parsed = parse(local);
          if (!parsed || str(parsed) != local || uri(parsed) != uri(built) ||
              !morvek_vfs_path_equal(parsed.get(), built.get()))
            ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  });
}

// The parser reads names in whole blocks, which may reach past a name's end: it must never reach
// into a page that is not there. Each name ends at every distance from the end of a page whose
// next page is unmapped, and must parse as the same name anywhere else.
TEST_F(Path, NamesAtTheEndOfAPageParseWithoutReadingPastIt) {
  const gsize page = gsize(sysconf(_SC_PAGESIZE));
  // Two pages in a row, the second of which loses all access below. A read even one byte beyond
  // the first page then faults and ends the test.
  auto *memory = static_cast<gchar *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(memory, MAP_FAILED);
  ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
  const std::string h = morvek::test::home();
  morvek::test::with_each_name_mapping([&] {
    int wrong = 0;
    const std::vector<std::string> names = {"/a",
                                            "/srv/x y/caf\xc3\xa9",
                                            h + "/Music/d1/t.ogg",
                                            "/srv/share/team/Documents/d42/file-123456.txt",
                                            "/" + std::string(62, 'n'),
                                            "/" + std::string(70, 'n') + "/x",
                                            "/srv/./a/../b"};
    for (const std::string &name : names) {
      for (gsize gap = 0; gap < 40; ++gap) {
        // At gap 0 the terminating NUL is the last byte of the readable page. With a page of 4096
        // bytes, "/a" starts at offset 4093 and its NUL lies at 4095; a larger gap moves the text
        // down one byte at a time.
        gchar *text = memory + page - name.size() - 1 - gap;
        std::memcpy(text, name.c_str(), name.size() + 1);
        // Calls the library directly, because parse() takes a std::string and the copy would no
        // longer lie at the end of the page.
        PathPtr at_end = PathPtr::adopt(morvek_vfs_path_new(text, nullptr));
        PathPtr elsewhere = parse(name);
        if (!at_end || !morvek_vfs_path_equal(at_end.get(), elsewhere.get()) || str(at_end) != str(elsewhere) ||
            uri(at_end) != uri(elsewhere))
          ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  });
  munmap(memory, 2 * page);
}

// Nodes come from per-thread chunks: paths released in any order, by any thread, must leave every
// living path intact, and memory reused after a release must not show through.
TEST_F(Path, PathsSurviveReleasesInAnyOrderAndOnAnyThread) {
  // Thirteen folder names are shared among the files, and the number in the file name is unique,
  // so text showing through from a reused node would be noticed.
  auto name_of = [](int i) { return "/srv/data/folder-" + std::to_string(i % 13) + "/file-" + std::to_string(i); };
  std::vector<MorvekVfsPath *> paths;
  for (int i = 0; i < 3000; ++i) paths.push_back(morvek_vfs_path_new(name_of(i).c_str(), nullptr));
  // Every third one goes now; new paths then take the released memory.
  for (int i = 0; i < 3000; i += 3) {
    // The replacement gets a number offset by 100000, which lets the later checks tell a new path
    // from the one that held its slot before.
    morvek_vfs_path_unref(paths[i]);
    paths[i] = morvek_vfs_path_new(name_of(i + 100000).c_str(), nullptr);
  }
  // Made and released at once, as a loop over names does.
  for (int i = 0; i < 500; ++i) morvek_vfs_path_unref(morvek_vfs_path_new(name_of(i + 200000).c_str(), nullptr));
  int wrong = 0;
  for (int i = 0; i < 3000; ++i)
    if (GCharPtr(morvek_vfs_path_dup_string(paths[i])).get() != name_of(i % 3 == 0 ? i + 100000 : i)) ++wrong;
  EXPECT_EQ(wrong, 0);

  // Half are released by other threads while this one keeps making paths.
  std::thread other([&] {
    // Releases the odd slots while this thread fills more. The vector paths is only read
    // meanwhile, so the two threads share no container that changes.
    for (int i = 1; i < 3000; i += 2) morvek_vfs_path_unref(paths[i]);
  });
  std::vector<MorvekVfsPath *> more;
  for (int i = 0; i < 2000; ++i) more.push_back(morvek_vfs_path_new(name_of(i + 300000).c_str(), nullptr));
  other.join();
  // The even slots are the ones still alive. Those divisible by 3 carry the replaced names.
  for (int i = 0; i < 3000; i += 2)
    if (GCharPtr(morvek_vfs_path_dup_string(paths[i])).get() != name_of(i % 3 == 0 ? i + 100000 : i)) ++wrong;
  for (int i = 0; i < 2000; ++i)
    if (GCharPtr(morvek_vfs_path_dup_string(more[i])).get() != name_of(i + 300000)) ++wrong;
  EXPECT_EQ(wrong, 0);
  // The odd slots were released by the other thread, so each path in the vector is released once.
  for (int i = 0; i < 3000; i += 2) morvek_vfs_path_unref(paths[i]);
  // Paths made on a thread that ends outlive it.
  std::thread maker([&] {
    // Appends to the same vector from another thread, which works because this one waits in join
    // before touching it again. The new entries start at index 2000.
    for (int i = 0; i < 1000; ++i) more.push_back(morvek_vfs_path_new(name_of(i + 400000).c_str(), nullptr));
  });
  maker.join();
  for (int i = 0; i < 1000; ++i)
    if (GCharPtr(morvek_vfs_path_dup_string(more[2000 + i])).get() != name_of(i + 400000)) ++wrong;
  EXPECT_EQ(wrong, 0);
  // Releases paths made by this thread and by one that has already ended.
  for (MorvekVfsPath *p : more) morvek_vfs_path_unref(p);
}

}  // namespace
