/*
 * Checks start-up from the outside and the setting transforms from the inside. A table of command
 * lines is run as child processes, and the exit status, signal and start of stderr are compared
 * with each row; two more tests cover the status a shell sees and the version text. The transform
 * tests run in the test process itself: they register the string conversions and read texts
 * through g_value_transform. GObject keeps such conversions for the whole process, so what one
 * test registers is still in force for the tests after it.
 */
#include "browser/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"

using namespace morvek::test;

namespace {

struct Invocation {
  // Doubles as the test name's suffix through the lambda at the table's end, so it must be unique
  // and hold only letters, digits and underscores.
  const char *what;
  std::vector<std::string> args;
  std::vector<std::string> env;
  int status;
  const char *err_prefix;  // NULL: not checked
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const Invocation &c, std::ostream *os) { *os << c.what; }

class StartUp : public testing::TestWithParam<Invocation> {};

TEST_P(StartUp, ExitsAsExpected) {
  const Invocation &c = GetParam();
  std::vector<std::string> argv{binary()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  CommandResult r = run_command(argv, c.env);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.err_prefix) {
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // test; the prefix "" matches any output.
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUp,
    testing::Values(
        // Without a name it is no dispatch; the option parser wants the argument.
        Invocation{"internal_command_alone", {"--internal-command"}, {}, 1, "Morvek: "},
        // 1000 as the system truncates it.
        Invocation{"unknown_internal_command", {"--internal-command", "nope"}, {}, 232, ""},
        // Internal commands run before any display is opened.
        Invocation{"internal_command_without_display", {"--internal-command", "nope"}, {"DISPLAY"}, 232, ""},
        Invocation{"unknown_option", {"--no-such-option"}, {}, 1, "Morvek: "},
        Invocation{"no_display", {}, {"DISPLAY"}, 1, "Morvek: Failed to open display: "},
        Invocation{"no_display_version", {"--version"}, {"DISPLAY"}, 1, "Morvek: Failed to open display: "},
        Invocation{"daemon_alone", {"--daemon"}, {}, 0, ""}),
    [](const testing::TestParamInfo<Invocation> &info) { return std::string(info.param.what); });

// An exit status keeps only its low eight bits: 1000 - 3 * 256 = 232, and that is what $? shows.
TEST(StartUpShell, UnknownInternalCommandIsSeenAs232) {
  const std::string line = std::string("'") + binary() + "' --internal-command nope; echo $?";
  CommandResult r = run_command({"/bin/sh", "-c", line});
  EXPECT_EQ(r.out, "232\n");
}

TEST(StartUpVersion, FirstLineNamesBothVersions) {
  // The table above expects --version to fail with status 1 when there is no display, so one is a
  // precondition here.
  ASSERT_TRUE(have_display());
  // A later "--internal-command" is an ordinary option and is ignored.
  for (auto args : {std::vector<std::string>{"--version"}, {"-V", "--internal-command", "x"}}) {
    args.insert(args.begin(), binary());
    CommandResult r = run_command(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Quembrit 1.0.2 (Yorb 4.6.2)\n\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
  }
}

GType test_enum_type() {
  // The values are out of order on purpose of the fallback check: the last entry, 5, is neither
  // the smallest nor the greatest. GLib keeps the pointer to the table, hence static.
  static const GEnumValue values[] = {
      {3, "TEST_ENUM_A", "a"}, {7, "TEST_ENUM_B", "b"}, {5, "TEST_ENUM_C", "c"}, {0, nullptr, nullptr}};
  static GType type = g_enum_register_static("MorvekTestStartupEnum", values);
  return type;
}

GType empty_enum_type() {
  static const GEnumValue values[] = {{0, nullptr, nullptr}};
  static GType type = g_enum_register_static("MorvekTestStartupEmptyEnum", values);
  return type;
}

// The caller gets the value by copy and need not unset it, as the types used here hold no memory
// of their own. A null text gives a string value that holds NULL.
GValue read_as(GType type, const char *text) {
  GValue src = G_VALUE_INIT, dest = G_VALUE_INIT;
  g_value_init(&src, G_TYPE_STRING);
  g_value_set_string(&src, text);
  g_value_init(&dest, type);
  EXPECT_TRUE(g_value_transform(&src, &dest)) << g_type_name(type) << " " << (text ? text : "NULL");
  g_value_unset(&src);
  return dest;
}

TEST(SettingTransforms, ReadStoredTexts) {
  morvek_startup_register_transforms();
  const std::pair<const char *, gboolean> booleans[] = {{"TRUE", TRUE}, {"FALSE", FALSE}, {"false", TRUE},
                                                        {"", TRUE},     {" FALSE", TRUE}, {nullptr, TRUE}};
  for (auto [text, value] : booleans) {
    GValue v = read_as(G_TYPE_BOOLEAN, text);
    EXPECT_EQ(g_value_get_boolean(&v), value) << (text ? text : "NULL");
  }
  const std::pair<const char *, int> ints[] = {{"12abc", 12}, {"abc", 0}, {"-7", -7}, {" 42", 42}, {nullptr, 0}};
  for (auto [text, value] : ints) {
    GValue v = read_as(G_TYPE_INT, text);
    EXPECT_EQ(g_value_get_int(&v), value) << (text ? text : "NULL");
  }
  // 4000000000 lies above the signed 32-bit maximum of 2147483647, so it shows that the text is
  // not read through an int.
  const std::pair<const char *, guint> uints[] = {{"12abc", 12u}, {"abc", 0u}, {"4000000000", 4000000000u}};
  for (auto [text, value] : uints) {
    GValue v = read_as(G_TYPE_UINT, text);
    EXPECT_EQ(g_value_get_uint(&v), value) << text;
  }
  // An exact name gives its value; anything else the last value of the table.
  const std::pair<const char *, int> enums[] = {{"TEST_ENUM_A", 3}, {"TEST_ENUM_B", 7}, {"TEST_ENUM_C", 5},
                                                {"test_enum_b", 5}, {"b", 5},           {nullptr, 5}};
  for (auto [text, value] : enums) {
    GValue v = read_as(test_enum_type(), text);
    EXPECT_EQ(g_value_get_enum(&v), value) << (text ? text : "NULL");
  }
  GValue empty = read_as(empty_enum_type(), "anything");
  EXPECT_EQ(g_value_get_enum(&empty), 0);
}

void always_false(const GValue *, GValue *dest) { g_value_set_boolean(dest, FALSE); }

// GObject replaces an earlier function when a pair of types is registered again, so "TRUE" reads
// as FALSE only if the second call left always_false in place. It stays registered afterwards, so
// tests that need the usual boolean reading have to run before this one.
TEST(SettingTransforms, KeepAnEarlierBooleanTransform) {
  g_value_register_transform_func(G_TYPE_STRING, G_TYPE_BOOLEAN, always_false);
  morvek_startup_register_transforms();
  GValue v = read_as(G_TYPE_BOOLEAN, "TRUE");
  EXPECT_FALSE(g_value_get_boolean(&v));
}

}  // namespace
