// The actions file: what is read, what is written back, and that a bad file or a failed save
// never costs the user an action.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>

#include "plugins/uca/actions-file.h"
#include "tests/plugins/uca/uca-test.h"

namespace {

using namespace uca_test;
using morvek::test::read_file;

// Returns the actions delivered before a parse error as well, which lets tests check both the
// error and what came ahead of it. Without an error argument a failure goes unreported.
std::vector<morvek::uca::ActionText> parse(const std::string &text, const char *locale, GError **error = nullptr) {
  std::vector<morvek::uca::ActionText> out;
  morvek::uca::parse_actions(
      text, locale, [&](const morvek::uca::ActionText &a) { out.push_back(a); }, error);
  return out;
}

// Compares the file byte for byte, then loads it again. The blank after ";" in the patterns is
// gone in the file, and the file kinds become one empty element each.
TEST(UcaActionsFile, SaveWritesTheFormatAndReadsBackTheSameActions) {
  use_plugin();
  MorvekUcaModel *model = morvek_uca_model_get_default();
  add_action(model, "Folders & text", "ls %d", "*", MORVEK_UCA_FILE_KIND_DIRECTORIES | MORVEK_UCA_FILE_KIND_TEXT);
  add_action(model, "View <all>", "view \"%F\"", "*.jpg; *.png",
             MORVEK_UCA_FILE_KIND_IMAGE | MORVEK_UCA_FILE_KIND_VIDEO, "Shows 'them'", "image-x-generic");
  GError *error = nullptr;
  // The streamed message is evaluated only if the assertion fails, so the null error of a good
  // save is not read.
  ASSERT_TRUE(morvek_uca_model_save(model, &error)) << error->message;
  // Drops the last reference, so the next call for the default model builds a new one from the
  // file instead of returning this one.
  g_object_unref(model);

  const std::string expected =
      "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions>"
      "<action><icon></icon><name>Folders &amp; text</name><command>ls %d</command><description></description>"
      "<patterns>*</patterns><directories/><text-files/></action>"
      "<action><icon>image-x-generic</icon><name>View &lt;all&gt;</name><command>view &quot;%F&quot;</command>"
      "<description>Shows &apos;them&apos;</description><patterns>*.jpg;*.png</patterns><image-files/>"
      "<video-files/></action>"
      "</actions>\n";
  EXPECT_EQ(read_file(actions_file()), expected);
  // The prologue takes 38 characters, the newline one and "<actions>" nine, so the first action
  // starts at 48.
  EXPECT_EQ(expected.find("<action>"), 48u);

  // A new model reads what the old one wrote.
  model = morvek_uca_model_get_default();
  ASSERT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr), 2);
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_NAME), "Folders & text");
  // The file has an empty icon and an empty description element here; they come back as unset
  // values, not as empty text.
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_ICON), "<unset>");
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_DESCRIPTION), "<unset>");
  EXPECT_EQ(column_types(model, 0), guint(MORVEK_UCA_FILE_KIND_DIRECTORIES | MORVEK_UCA_FILE_KIND_TEXT));
  EXPECT_EQ(column_text(model, 1, MORVEK_UCA_MODEL_COLUMN_COMMAND), "view \"%F\"");
  EXPECT_EQ(column_text(model, 1, MORVEK_UCA_MODEL_COLUMN_PATTERNS), "*.jpg;*.png");
  EXPECT_EQ(column_text(model, 1, MORVEK_UCA_MODEL_COLUMN_DESCRIPTION), "Shows 'them'");
  // The markup puts the name in bold with the description on a second line, both escaped, since
  // the stored texts hold bare "<" and quotes.
  EXPECT_EQ(column_text(model, 1, MORVEK_UCA_MODEL_COLUMN_NAME_MARKUP),
            "<b>View &lt;all&gt;</b>\nShows &apos;them&apos;");
  g_object_unref(model);
}

// Blanks around the name and the line break inside the command belong to the text and survive.
// Text directly inside an action is dropped, and an element that is absent, like the patterns
// here, leaves its field empty.
TEST(UcaActionsFile, TextIsTakenVerbatimAndOtherAttributesAndTextAreIgnored) {
  const auto actions = parse(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n  <action id=\"x\">\n    stray text\n"
      "    <name>  Spaced  </name><command>a\n b</command><icon>i</icon><other-files/>\n  </action>\n</actions>\n",
      "C");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].name, "  Spaced  ");
  EXPECT_EQ(actions[0].command, "a\n b");
  EXPECT_EQ(actions[0].patterns, "");
  EXPECT_EQ(actions[0].types, guint(morvek::uca::kOtherFiles));
}

// A name for the full locale beats one for the language, which beats one without a language,
// whatever their order in the file. For "de_DE@euro" the modifier does not prevent a match with
// "de_DE", while "de_DE" passes over a French name and takes the plain one.
TEST(UcaActionsFile, NameAndDescriptionFollowTheMessageLocale) {
  struct Case {
    const char *locale;
    const char *names;
    const char *expected;
  };
  const Case cases[] = {
      {"fr_FR.UTF-8", "<name>Open</name><name xml:lang=\"fr\">Ouvrir</name>", "Ouvrir"},
      {"de_DE", "<name>Open</name><name xml:lang=\"fr\">Ouvrir</name>", "Open"},
      {"fr_FR.UTF-8", "<name xml:lang=\"fr\">Ouvrir</name><name>Open</name>", "Ouvrir"},
      {"de_DE.UTF-8", "<name xml:lang=\"de\">Öffnen</name><name xml:lang=\"de_DE\">Öffnen (DE)</name>", "Öffnen (DE)"},
      {"de_DE.UTF-8", "<name xml:lang=\"de_DE\">Öffnen (DE)</name><name xml:lang=\"de\">Öffnen</name>", "Öffnen (DE)"},
      {"de_DE@euro", "<name xml:lang=\"de_DE\">Öffnen</name>", "Öffnen"},
      {"fr_FR", "<name xml:lang=\"fr_FR\">exact</name><name xml:lang=\"fr\">near</name>", "exact"},
  };
  for (const Case &c : cases) {
    // The foreign description stands first, so taking simply the first one found would show up as
    // "no".
    const std::string text = std::string("<actions><action>") + c.names +
                             "<description xml:lang=\"zz\">no</description>" +
                             "<description>yes</description></action></actions>";
    const auto actions = parse(text, c.locale);
    ASSERT_EQ(actions.size(), 1u) << c.names;
    EXPECT_EQ(actions[0].name, c.expected) << c.locale << " " << c.names;
    EXPECT_EQ(actions[0].description, "yes") << "a variant that scores nothing is ignored";
  }
}

// The language is chosen once, at load: the model keeps "Ouvrir" after the locale has changed
// back. Saving writes that text as the plain name, so the other variants are no longer in the
// file.
TEST(UcaActionsFile, LoadUsesTheProcessLocaleAndSaveKeepsOnlyThatName) {
  use_plugin();
  if (setlocale(LC_MESSAGES, "fr_FR.utf8") == nullptr) GTEST_SKIP() << "no French locale";
  write_actions(
      "<actions><action><name>Open</name><name xml:lang=\"fr\">Ouvrir</name><command>x</command></action></actions>");
  MorvekUcaModel *model = morvek_uca_model_get_default();
  // Reset before the first assertion, so that a failure does not leave later tests running in
  // French.
  setlocale(LC_MESSAGES, "C");
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_NAME), "Ouvrir");
  ASSERT_TRUE(morvek_uca_model_save(model, nullptr));
  const std::string text = read_file(actions_file());
  EXPECT_NE(text.find("<name>Ouvrir</name>"), std::string::npos);
  EXPECT_EQ(text.find("Open"), std::string::npos);
  EXPECT_EQ(text.find("xml:lang"), std::string::npos);
  g_object_unref(model);
}

// An action is delivered when its element closes, so the one that holds the error is lost along
// with those after it. In the first case "a" is complete before "colour" is met, which gives one.
TEST(UcaActionsFile, BadInputStopsTheParseAfterTheActionsBeforeIt) {
  struct Case {
    const char *text;
    GMarkupError code;
    const char *message;
    size_t delivered;
  };
  const Case cases[] = {
      {"<actions><action><name>a</name></action><action><colour/></action></actions>", G_MARKUP_ERROR_UNKNOWN_ELEMENT,
       "Unknown element <colour>", 1},
      {"<menu/>", G_MARKUP_ERROR_UNKNOWN_ELEMENT, "Unknown element <menu>", 0},
      {"<actions><name>a</name></actions>", G_MARKUP_ERROR_UNKNOWN_ELEMENT, "Unknown element <name>", 0},
      {"<actions><action><name><b>x</b></name></action></actions>", G_MARKUP_ERROR_UNKNOWN_ELEMENT,
       "Unknown element <b>", 0},
      {"<actions><action><name>a</name></action><action><name>b</action></actions>", G_MARKUP_ERROR_PARSE, "", 1},
      {"<actions><action><name>a</name></action>", G_MARKUP_ERROR_PARSE, "", 1},
      {"<actions><action><name>\xff</name></action></actions>", G_MARKUP_ERROR_BAD_UTF8, "", 0},
  };
  for (const Case &c : cases) {
    GError *error = nullptr;
    const auto actions = parse(c.text, "C", &error);
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_EQ(error->domain, G_MARKUP_ERROR) << c.text;
    EXPECT_EQ(error->code, c.code) << c.text << ": " << error->message;
    // An empty expected text matches any message; it is used where the message comes from GLib's
    // own parser, and the code alone is checked.
    EXPECT_NE(std::string(error->message).find(c.message), std::string::npos) << error->message;
    EXPECT_EQ(actions.size(), c.delivered) << c.text;
    g_error_free(error);
  }
}

// "Second" has its name and command before the unknown element, yet it does not reach the model,
// because its action never closed. "Third" lies past the error and is not read.
TEST(UcaActionsFile, MalformedFileIsReportedAndKeptAsideBeforeTheFirstSave) {
  use_plugin();
  const std::string broken =
      "<actions><action><name>First</name><command>a</command></action>"
      "<action><name>Second</name><command>b</command><unknown/></action>"
      "<action><name>Third</name><command>c</command></action></actions>\n";
  write_actions(broken);
  // Has to exist before the model, since the message is issued while the file is loaded.
  Log log;
  MorvekUcaModel *model = morvek_uca_model_get_default();
  EXPECT_TRUE(log.has("Failed to load `" + actions_file() + "': Unknown element <unknown>"));
  ASSERT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr), 1);
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_NAME), "First");
  EXPECT_EQ(read_file(actions_file()), broken) << "loading never writes";

  // The actions past the error are not in the model; the first save must not throw them away.
  add_action(model, "New", "n");
  ASSERT_TRUE(morvek_uca_model_save(model, nullptr));
  EXPECT_EQ(read_file(actions_file() + ".bak"), broken);
  EXPECT_NE(read_file(actions_file()).find("<name>New</name>"), std::string::npos);
  EXPECT_TRUE(log.has(".bak"));
  // Later saves replace only the file itself.
  add_action(model, "Newer", "n");
  // Were the file set aside again here, the result of the first save would replace the user's
  // broken original in the backup.
  ASSERT_TRUE(morvek_uca_model_save(model, nullptr));
  EXPECT_EQ(read_file(actions_file() + ".bak"), broken);
  g_object_unref(model);
}

// A file far larger than any list of actions (here sparse, as anyone can make one) is not read:
// it was read whole, holding up the first window for seconds per gigabyte and taking as much
// memory. The first save keeps it aside, as it does a malformed file.
TEST(UcaActionsFile, HugeFileIsNeitherReadNorLost) {
  use_plugin();
  write_actions("");
  ASSERT_EQ(truncate(actions_file().c_str(), off_t(256) << 20), 0);
  struct stat before;
  ASSERT_EQ(lstat(actions_file().c_str(), &before), 0);
  Log log;
  MorvekUcaModel *model = morvek_uca_model_get_default();
  EXPECT_TRUE(log.has("Failed to load `" + actions_file() + "': File too large"))
      << (log.messages.empty() ? "no message" : log.messages[0]);
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr), 0);

  add_action(model, "New", "n");
  ASSERT_TRUE(morvek_uca_model_save(model, nullptr));
  struct stat kept;
  ASSERT_EQ(lstat((actions_file() + ".bak").c_str(), &kept), 0);
  // An equal inode shows that the backup is the very same file under a new name, not a copy, which
  // would have meant reading it all.
  EXPECT_EQ(kept.st_ino, before.st_ino);
  EXPECT_NE(read_file(actions_file()).find("<name>New</name>"), std::string::npos);
  g_object_unref(model);
}

// A missing file is the normal state before the first save, so it must not be reported as a failed
// load.
TEST(UcaActionsFile, MissingFileGivesAnEmptyModelWithoutMessages) {
  use_plugin();
  Log log;
  MorvekUcaModel *model = morvek_uca_model_get_default();
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr), 0);
  EXPECT_TRUE(log.messages.empty());
  // The shared model lives as long as somebody holds it.
  MorvekUcaModel *again = morvek_uca_model_get_default();
  // Each call returns the same object with one more reference, which is why both results are
  // unreferenced.
  EXPECT_EQ(again, model);
  g_object_unref(again);
  g_object_unref(model);
}

// Lists the folder's entries other than the given ones.
std::vector<std::string> strays(const std::string &folder, std::initializer_list<std::string> known) {
  // Naming what is expected finds a temporary file whatever it is called. A folder that cannot be
  // opened gives an empty list.
  std::vector<std::string> out;
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (dir == nullptr) return out;
  while (const gchar *name = g_dir_read_name(dir))
    if (std::find(known.begin(), known.end(), name) == known.end()) out.emplace_back(name);
  g_dir_close(dir);
  return out;
}

// A plain file cannot be renamed over a folder, so the save gets as far as its last step and fails
// there. The error must be a GLib file error, and the temporary file written before the rename
// must be gone.
TEST(UcaActionsFile, SaveThatCannotReplaceTheFileFailsAndLeavesNoTemporaryFile) {
  use_plugin();
  const std::string folder = std::string(g_get_user_config_dir()) + "/Morvek";
  // A folder where the file should be: the rename over it fails.
  g_mkdir_with_parents((folder + "/uca.xml").c_str(), 0700);
  MorvekUcaModel *model = morvek_uca_model_get_default();
  add_action(model, "A", "a");
  GError *error = nullptr;
  EXPECT_FALSE(morvek_uca_model_save(model, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, G_FILE_ERROR);
  EXPECT_EQ(error->code, G_FILE_ERROR_ISDIR);
  g_error_free(error);
  EXPECT_TRUE(strays(folder, {"uca.xml"}).empty());
  g_object_unref(model);
}

// Limits the disk by mounting a 16 KiB file system over the settings folder, which needs
// privileges and is skipped without them. The action's command of 256 KiB is sixteen times that
// size, so the write runs out of space.
TEST(UcaActionsFile, SaveOnAFullDiskKeepsTheOldFile) {
  use_plugin();
  const std::string folder = std::string(g_get_user_config_dir()) + "/Morvek";
  g_mkdir_with_parents(folder.c_str(), 0700);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  const std::string old = "<actions><action><name>Kept</name><command>k</command></action></actions>\n";
  // Written after the mount, so that the old file lies on the small disk itself.
  write_actions(old);
  MorvekUcaModel *model = morvek_uca_model_get_default();
  add_action(model, "Huge", std::string(256 * 1024, 'x').c_str());
  GError *error = nullptr;
  EXPECT_FALSE(morvek_uca_model_save(model, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, G_FILE_ERROR_NOSPC) << error->message;
  g_error_free(error);
  // The old content can survive only if the new text goes to another file first and replaces this
  // one after it is complete.
  EXPECT_EQ(read_file(actions_file()), old);
  EXPECT_TRUE(strays(folder, {"uca.xml"}).empty());
  g_object_unref(model);
  // Uncovers the real folder again for the tests that follow.
  umount(folder.c_str());
}

}  // namespace
