/*
 * Queries the default send-to model with selections of files and compares the desktop ids it
 * offers, order included. The fixture points the system data folder below the test home, the tests
 * write desktop entries into a user and a system folder, and `matching` turns a selection into
 * ids. A mail handler is expected even when no entry has been written. Later tests add and remove
 * entries while the model is alive, so their queries are repeated until the answer changes. The
 * last test needs a home in which the system folder has not been made yet.
 */
#include "browser/sendto-model.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/file.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/mime-application.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

class SendtoModelTest : public ::testing::Test {
 protected:
  // A system data folder of our own in front of the real ones, which hold the MIME database; it
  // must be in place before anything reads the data folders.
  static void SetUpTestSuite() {
    // TRUE replaces an inherited value. The first folder is merely named here, not created, which
    // the last test depends on.
    g_setenv("XDG_DATA_DIRS", (system_data() + ":/usr/local/share:/usr/share").c_str(), TRUE);
    morvek_vfs_init();
  }

  static std::string system_data() { return home() + "/system-data"; }
  static std::string user_folder() { return home() + "/.local/share/Morvek/sendto"; }
  static std::string system_folder() { return system_data() + "/Morvek/sendto"; }

  // The group header has to come before the keys, so callers pass just the keys that differ
  // between cases, each ended by a newline.
  static void entry(const std::string &folder, const std::string &id, const std::string &keys) {
    g_mkdir_with_parents(folder.c_str(), 0755);
    write_file(folder + "/" + id, "[Desktop Entry]\nType=Application\n" + keys);
  }

  // Naming the same file twice in a test reuses what is on disk and yields another handle for it.
  // The content is a lone "x" even for "b.png", so a match on image/png rests on the name.
  MorvekFile *file(const std::string &name) {
    const std::string local = dir / name;
    if (!g_file_test(local.c_str(), G_FILE_TEST_EXISTS)) write_file(local, "x");
    return file_for(local);
  }
  MorvekFile *file_for(const std::string &identifier) {
    MorvekVfsPath *path = morvek_vfs_path_new(identifier.c_str(), nullptr);
    EXPECT_NE(path, nullptr) << identifier;
    GError *error = nullptr;
    MorvekFile *f = morvek_file_get_for_path(path, &error);
    EXPECT_NE(f, nullptr) << identifier << ": " << (error ? error->message : "");
    g_clear_error(&error);
    morvek_vfs_path_unref(path);
    files_.push_back(f);
    return f;
  }

  // The desktop ids of the handlers offered for files, in the order given.
  std::vector<std::string> matching(const std::vector<MorvekFile *> &selection) {
    // The selection list borrows its files, so just its nodes are freed. The handlers come back
    // with references of their own, so that list is freed together with its elements. An empty
    // selection is passed as a null list.
    GList *list = nullptr;
    for (MorvekFile *f : selection) list = g_list_append(list, f);
    GList *handlers = morvek_sendto_model_get_matching(model, list);
    g_list_free(list);
    // The ids are copied into strings before the handlers that own them are released.
    std::vector<std::string> ids;
    for (GList *h = handlers; h; h = h->next)
      ids.emplace_back(morvek_vfs_mime_application_get_desktop_id(MORVEK_VFS_MIME_APPLICATION(h->data)));
    g_list_free_full(handlers, g_object_unref);
    return ids;
  }


  void TearDown() override {
    g_object_unref(model);
    for (MorvekFile *f : files_)
      if (f) g_object_unref(f);
  }

  TempDir dir;
  // This runs when the fixture object is built, after SetUpTestSuite has set the data folders. The
  // reference is given back in TearDown.
  MorvekSendtoModel *model = morvek_sendto_model_get_default();

 private:
  std::vector<MorvekFile *> files_;
};

TEST_F(SendtoModelTest, OffersTheMailHandlerForAnyLocalFiles) {
  // With nothing selected not even the mail handler is offered.
  EXPECT_EQ(matching({}), std::vector<std::string>{});

  const std::vector<std::string> mail = {"quembrit-sendto-email.desktop"};
  EXPECT_EQ(matching({file("a.txt")}), mail);
  EXPECT_EQ(matching({file("a.txt"), file("b.png")}), mail);

  GList *handlers = morvek_sendto_model_get_matching(model, g_list_prepend(nullptr, file("c.txt")));
  ASSERT_EQ(g_list_length(handlers), 1u);
  auto *handler = MORVEK_VFS_MIME_HANDLER(handlers->data);
  EXPECT_STREQ(morvek_vfs_mime_handler_get_name(handler), "Mail Recipient");
  EXPECT_STREQ(morvek_vfs_mime_handler_get_command(handler), "quembrit-sendto-email %F");
  gchar *icon = nullptr;
  g_object_get(handler, "icon", &icon, nullptr);
  EXPECT_STREQ(icon, "internet-mail");
  g_free(icon);
  g_list_free_full(handlers, g_object_unref);

  // While one reference is held, asking again must give the same object with a further reference,
  // which is released separately.
  MorvekSendtoModel *second = morvek_sendto_model_get_default();
  EXPECT_EQ(second, model);
  g_object_unref(second);
}

TEST_F(SendtoModelTest, MatchesHandlersByFileCountTypeAndScheme) {
  entry(user_folder(), "a-shadow.desktop", "Name=User copy\nExec=true %F\n");
  entry(system_folder(), "a-shadow.desktop", "Name=System copy\nExec=true %F\n");
  entry(system_folder(), "g-system.desktop", "Name=System only\nExec=true %F\n");
  // %f takes one file, so this entry must drop out as soon as two are selected. The %F entries
  // take a whole list of local files.
  entry(user_folder(), "b-single.desktop", "Name=Single\nExec=true %f\n");
  entry(user_folder(), "c-png.desktop", "Name=Pictures\nExec=true %F\nMimeType=image/png;\n");
  // %U takes URIs, which makes this the one handler that fits the trash, where there is no local
  // path to pass.
  entry(user_folder(), "d-uris.desktop", "Name=Anywhere\nExec=true %U\n");
  entry(user_folder(), "e-hidden.desktop", "Name=Hidden\nExec=true %F\nHidden=true\n");
  entry(user_folder(), "f-missing.desktop", "Name=Missing\nExec=/nonexistent/sendto-program %F\n");
  // Neither mail entry may show up: the first id is in no expected list, and the second id must
  // stand for the mail handler that exists without an entry, not for "Second mail".
  entry(user_folder(), "morvek-sendto-email.desktop", "Name=Installed mail\nExec=true %F\n");
  entry(user_folder(), "quembrit-sendto-email.desktop", "Name=Second mail\nExec=true %F\n");
  entry(user_folder(), "not-an-entry.txt", "Name=Text\nExec=true %F\n");

  const std::string mail = "quembrit-sendto-email.desktop";
  // The png entry needs every selected file to be a picture: it is there for a.png with b.png, and
  // gone for a.png with a.txt.
  struct Case {
    const char *what;
    std::vector<MorvekFile *> files;
    std::vector<std::string> ids;
  } cases[] = {
      {"one text file",
       {file("a.txt")},
       {"a-shadow.desktop", "b-single.desktop", "d-uris.desktop", "g-system.desktop", mail}},
      {"one picture",
       {file("a.png")},
       {"a-shadow.desktop", "b-single.desktop", "c-png.desktop", "d-uris.desktop", "g-system.desktop", mail}},
      {"two pictures",
       {file("a.png"), file("b.png")},
       {"a-shadow.desktop", "c-png.desktop", "d-uris.desktop", "g-system.desktop", mail}},
      {"a picture and a text",
       {file("a.png"), file("a.txt")},
       {"a-shadow.desktop", "d-uris.desktop", "g-system.desktop", mail}},
      {"the trash", {file_for("trash:///")}, {"d-uris.desktop"}},
  };
  for (const auto &c : cases) EXPECT_EQ(matching(c.files), c.ids) << c.what;

  // The user's copy of a name hides the system's.
  GList *one = g_list_prepend(nullptr, file("a.txt"));
  GList *handlers = morvek_sendto_model_get_matching(model, one);
  g_list_free(one);
  // Stops here on an empty result, since the next line reads the first handler. That one is
  // a-shadow, the first id in the text file case above.
  ASSERT_NE(handlers, nullptr);
  EXPECT_STREQ(morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(handlers->data)), "User copy");
  for (GList *h = handlers; h; h = h->next)
    EXPECT_STRNE(morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(h->data)), "Second mail");
  g_list_free_full(handlers, g_object_unref);
}

TEST_F(SendtoModelTest, FollowsHandlerFilesAddedAndRemoved) {
  // The folder exists before the first query, unlike in the next test, so what is exercised here
  // is a change inside a folder already known.
  g_mkdir_with_parents(user_folder().c_str(), 0755);
  MorvekFile *text = file("a.txt");
  const std::vector<std::string> mail = {"quembrit-sendto-email.desktop"};
  ASSERT_EQ(matching({text}), mail);

  entry(user_folder(), "new.desktop", "Name=New\nExec=true %F\n");
  const std::vector<std::string> with_new = {"new.desktop", "quembrit-sendto-email.desktop"};
  // The model learns of the new file some time after the write, so the whole query is repeated
  // until it gives the expected ids.
  EXPECT_TRUE(wait_until([&] { return matching({text}) == with_new; }));

  g_unlink((user_folder() + "/new.desktop").c_str());
  EXPECT_TRUE(wait_until([&] { return matching({text}) == mail; }));
}

// Neither the system folder nor any folder of its path below the home folder exists at first use.
TEST_F(SendtoModelTest, PicksUpAHandlerFolderMadeAfterFirstUse) {
  MorvekFile *text = file("a.txt");
  const std::vector<std::string> mail = {"quembrit-sendto-email.desktop"};
  // Guards the premise: if the folder were already there, the test would pass without showing
  // anything about late folders.
  ASSERT_FALSE(g_file_test(system_data().c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(matching({text}), mail);

  // This makes the missing folders and the entry in one go, so the model has to find a file that
  // may already be in the folder when it notices the folder.
  entry(system_folder(), "late.desktop", "Name=Late\nExec=true %F\n");
  const std::vector<std::string> with_late = {"late.desktop", "quembrit-sendto-email.desktop"};
  EXPECT_TRUE(wait_until([&] { return matching({text}) == with_late; }));

  // From then on the handler folder itself is watched.
  g_unlink((system_folder() + "/late.desktop").c_str());
  EXPECT_TRUE(wait_until([&] { return matching({text}) == mail; }));
}

}  // namespace
