// The send-to-e-mail command, run as the program's internal command and in this process (where the
// dialogs it shows can be answered). A recording script stands in for the mail program; the real
// zip packs, and a stand-in zip on PATH plays the failing and the slow one.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/sendto-email/sendto-email.h"
#include "tests/common/test-env.h"
#include "vfs/info.h"
#include "vfs/vfs.h"

namespace {

using morvek::test::home;
using morvek::test::read_file;
using morvek::test::run_command;
using morvek::test::TempDir;
using morvek::test::write_file;

// The script needs its execute bit because it is started by path or found on PATH, not passed to a
// shell.
void write_script(const std::string &path, const std::string &body) {
  write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// Looks every 20 ms until the time is used up, so the default allows 500 looks. The scripts here
// write to a ".part" file and rename it, which is why a file that exists can be read at once as
// complete.
bool wait_for_file(const std::string &path, int milliseconds = 10000) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Text after the last newline is dropped: "a\nb" gives just "a", and empty text gives no lines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// The mail program as configured in the helpers file: a script that writes its arguments, one a
// line, to a file once it has them all.
class Composer {
 public:
  // The helpers file lies in the home folder shared by the tests, so each new Composer redirects
  // mail to its own script. Its record sits in a new temporary folder, where an earlier run cannot
  // be mistaken for this one.
  Composer() {
    // The quoted "$@" and the %s format keep an argument with blanks or percent signs whole. The
    // final mv makes the record appear in one step.
    write_script(dir_ / "composer", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record() + ".part'\nmv '" +
                                        record() + ".part' '" + record() + "'\n");
    const std::string config = home() + "/.config/yorb4";
    g_mkdir_with_parents(config.c_str(), 0700);
    write_file(config + "/helpers.rc", "MailReader=" + (dir_ / "composer") + "\n");
  }
  std::string record() const { return dir_ / "record"; }
  // When no mail is expected the whole time is spent waiting, so such callers pass a few hundred
  // milliseconds instead of the default.
  bool ran(int milliseconds = 10000) const { return wait_for_file(record(), milliseconds); }

  // The local files of the attachments of the one mailto URI the composer was given.
  std::vector<std::string> attachments() const {
    std::vector<std::string> files;
    // A function that returns a value cannot use ASSERT, so the failure is recorded by hand and
    // the empty list makes the caller's comparison fail as well.
    if (!ran()) {
      ADD_FAILURE() << "the mail program never ran";
      return files;
    }
    auto args = lines_of(read_file(record()));
    EXPECT_EQ(args.size(), 1u);
    if (args.empty()) return files;
    std::string uri = args[0];
    const std::string head = "mailto:?";
    EXPECT_EQ(uri.rfind(head, 0), 0u) << uri;
    std::string query = uri.substr(head.size());
    size_t start = 0;
    // Splits the query at each "&", so "attach=A&attach=B" gives two items. An ampersand that
    // belongs to a file name has to arrive escaped, or it would end the item here.
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      EXPECT_EQ(item.rfind("attach=", 0), 0u) << item;
      // Undoes the URI's escapes and yields null for anything that is not a local file URI. The
      // result belongs to the caller, hence the copy and the g_free.
      gchar *local = g_filename_from_uri(item.c_str() + strlen("attach="), nullptr, nullptr);
      EXPECT_NE(local, nullptr) << item;
      if (local) files.emplace_back(local);
      g_free(local);
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    return files;
  }

 private:
  TempDir dir_;
};

// A zip of our own making, found first on PATH. Its body runs in the folder zip is started in.
class FakeZip {
 public:
  // The folder is noted before the body runs, so it is known even if the body fails or never
  // returns. The script's own folder is put in front of the old PATH, which stays searchable for
  // mv and the other tools the scripts call.
  explicit FakeZip(const std::string &body) {
    write_script(dir_ / "zip", "pwd > '" + (dir_ / "cwd.part") + "'\nmv '" + (dir_ / "cwd.part") + "' '" +
                                   (dir_ / "cwd") + "'\n" + body);
    // Copied into a string because the pointer from g_getenv may become invalid once g_setenv
    // changes the variable.
    old_path_ = g_getenv("PATH");
    g_setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), TRUE);
  }
  ~FakeZip() { g_setenv("PATH", old_path_.c_str(), TRUE); }
  std::string path(const std::string &name) const { return dir_ / name; }
  // The folder zip ran in, once it has started.
  std::string cwd() const {
    // Empty if zip was never started within the waiting time.
    if (!wait_for_file(dir_ / "cwd")) return {};
    auto lines = lines_of(read_file(dir_ / "cwd"));
    return lines.empty() ? std::string() : lines[0];
  }

 private:
  TempDir dir_;
  std::string old_path_;
};

// GLib returns a new string, which is copied and freed. For an empty path the result is ".", not
// an empty string.
std::string parent_of(const std::string &path) {
  gchar *parent = g_path_get_dirname(path.c_str());
  std::string result = parent;
  g_free(parent);
  return result;
}

std::string base_of(const std::string &path) {
  gchar *base = g_path_get_basename(path.c_str());
  std::string result = base;
  g_free(base);
  return result;
}

// The temporary folders of the command that still hold links into this process's files.
std::vector<std::string> leftover_folders() {
  // Other programs share /tmp, so a folder counts only if it holds a link that leads below this
  // home. A folder is listed once for each such link; callers just ask whether the list is empty.
  std::vector<std::string> found;
  GDir *tmp = g_dir_open("/tmp", 0, nullptr);
  if (!tmp) return found;
  while (const gchar *name = g_dir_read_name(tmp)) {
    if (!g_str_has_prefix(name, "quembrit-sendto-email.")) continue;
    const std::string folder = std::string("/tmp/") + name;
    // Links are looked for in the folder itself and in its "files" subfolder. Either may be
    // missing, in which case it is skipped.
    for (const std::string &sub : {folder, folder + "/files"}) {
      GDir *dir = g_dir_open(sub.c_str(), 0, nullptr);
      if (!dir) continue;
      while (const gchar *entry = g_dir_read_name(dir)) {
        // Null for an entry that is not a symbolic link, so an archive lying there on its own is
        // not counted.
        gchar *target = g_file_read_link((sub + "/" + entry).c_str(), nullptr);
        if (target && g_str_has_prefix(target, home().c_str())) found.push_back(folder);
        g_free(target);
      }
      g_dir_close(dir);
    }
  }
  g_dir_close(tmp);
  return found;
}

// The entries of a zip archive, read by Python's zipfile.
std::vector<std::string> archive_entries(const std::string &archive) {
  // Folders are listed with a trailing slash, and one entry is expected per line.
  auto result = run_command(
      {"python3", "-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)", archive});
  EXPECT_EQ(result.status, 0) << result.err;
  auto entries = lines_of(result.out);
  // The order inside the archive depends on how it was packed; sorting lets callers compare with a
  // fixed list in byte order.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Runs the command's body here; dialogs are answered by the responder.
int run_in_process(const std::vector<std::string> &files) {
  // The first argument is the program name, as main would receive it.
  std::vector<std::string> args = {"quembrit-sendto-email"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char *> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // command returns.
  for (auto &a : args) argv.push_back(a.data());
  // The closing null is not part of the count passed below, as the convention for argv asks.
  argv.push_back(nullptr);
  return morvek_sendto_email_main(static_cast<int>(args.size()), argv.data());
}

// The two text fields stay empty for a dialog that is not a message dialog. Buttons are kept by
// raw label, so stock buttons appear as "gtk-cancel" and mnemonics keep their underscore.
struct SeenDialog {
  std::string title;
  std::string text;
  std::string secondary;
  std::vector<std::string> buttons;
};

// Answers every dialog that the command runs, after noting what it showed.
class DialogResponder {
 public:
  // No answer leaves the dialog alone and unrecorded (the progress dialog, which ends by itself).
  using Policy = std::function<std::optional<gint>(const SeenDialog &)>;
  // The command blocks this thread while a dialog is up, so the answers must come from a timer
  // that the dialog's own main loop runs. The timer keeps the address of this object, which
  // therefore must stay in place.
  explicit DialogResponder(Policy policy) : policy_(std::move(policy)) { source_ = g_timeout_add(30, tick, this); }
  // Without this the timer would call into a destroyed object the next time a main loop runs.
  ~DialogResponder() { g_source_remove(source_); }
  std::vector<SeenDialog> seen;

 private:
  // Each tick takes the visible dialogs not yet marked, reads them, asks the policy and responds.
  // Returning TRUE keeps the timer alive, since a command may show several dialogs one after
  // another.
  static gboolean tick(gpointer data) {
    auto *self = static_cast<DialogResponder *>(data);
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *item = toplevels; item; item = item->next) {
      GtkWidget *widget = GTK_WIDGET(item->data);
      if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget) || g_object_get_data(G_OBJECT(widget), "seen"))
        continue;
      SeenDialog d;
      if (const gchar *title = gtk_window_get_title(GTK_WINDOW(widget))) d.title = title;
      if (GTK_IS_MESSAGE_DIALOG(widget)) {
        gchar *text = nullptr, *secondary = nullptr;
        // g_object_get hands out copies of both strings, which are freed below.
        g_object_get(widget, "text", &text, "secondary-text", &secondary, nullptr);
        d.text = text ? text : "";
        d.secondary = secondary ? secondary : "";
        g_free(text);
        g_free(secondary);
      }
      GList *buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(widget))));
      for (GList *b = buttons; b; b = b->next)
        if (GTK_IS_BUTTON(b->data)) d.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(b->data)));
      g_list_free(buttons);
      // The action area packs its buttons from the end; list them as they were added.
      std::reverse(d.buttons.begin(), d.buttons.end());
      const std::optional<gint> answer = self->policy_(d);
      // Marked even when the policy gives no answer, so that a dialog left alone is not offered to
      // it on every tick.
      g_object_set_data(G_OBJECT(widget), "seen", GINT_TO_POINTER(1));
      if (!answer) continue;
      // Noted before the response, which lets the command go on and destroy the dialog.
      self->seen.push_back(d);
      gtk_dialog_response(GTK_DIALOG(widget), *answer);
    }
    // Frees the list alone; the windows in it are not owned here.
    g_list_free(toplevels);
    return TRUE;
  }
  Policy policy_;
  guint source_ = 0;
};

// The progress dialog is known by its title. Answering it would cancel the packing that these
// tests want to see finish.
std::optional<gint> answer_unless_progress(const SeenDialog &d, gint answer) {
  if (d.title == "Compressing files...") return std::nullopt;
  return answer;
}

// The name may lead into a subfolder, which has to exist already.
std::string make_file(const TempDir &dir, const std::string &name, size_t size) {
  const std::string path = dir / name;
  write_file(path, std::string(size, 'x'));
  return path;
}

// The path comes from the command under test, and the folder is deleted with its contents. The
// prefix check keeps an unexpected path, such as that of a file sent directly, from taking a
// test's folder or something else with it.
void remove_archive_folder(const std::string &archive) {
  const std::string folder = parent_of(archive);
  if (g_str_has_prefix(folder.c_str(), "/tmp/quembrit-sendto-email.")) morvek::test::remove_tree(folder);
}

// One bad argument refuses the whole call: in the third case a good file comes first and still
// nothing is mailed.
TEST(SendtoEmailCommand, RefusesMissingAndUnusableArguments) {
  TempDir dir;
  Composer composer;
  const std::string good = make_file(dir, "good.txt", 10);
  struct Case {
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {{}, "Usage: quembrit-sendto-email [FILES...]\n"},
      {{"/"}, "quembrit-sendto-email: Invalid argument \"/\": " + std::string(g_strerror(EFBIG)) + "\n"},
      {{good, dir / "missing.txt"}, "quembrit-sendto-email: Invalid argument \"" + (dir / "missing.txt") + "\": "},
      {{"not a path"}, "quembrit-sendto-email: Invalid argument \"not a path\": "},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {morvek::test::binary(), "--internal-command", "quembrit-sendto-email"};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    auto result = run_command(argv);
    EXPECT_EQ(result.status, 1) << c.message;
    // Searching from position 0 alone makes this a prefix test, which leaves the system's error
    // text open in the cases that end in a colon and a blank.
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
  }
  // Checked once after the loop, since a single run in any of the cases would have left the
  // record.
  EXPECT_FALSE(composer.ran(300));
}

// 100000 bytes is below the size at which the command asks. The command runs in a child process
// here, where no responder could answer a question.
TEST(SendtoEmailCommand, AttachesASmallFileAsItIs) {
  TempDir dir;
  Composer composer;
  // Blanks, quotes and "&" must all survive the trip through the mailto URI.
  const std::string file = make_file(dir, "it's a \"note\" & more.txt", 100000);
  auto result = run_command({morvek::test::binary(), "--internal-command", "quembrit-sendto-email", file});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(composer.attachments(), std::vector<std::string>{file});
}

// "," and "'" separate and quote the fields of some composers' command lines; in the mailto URI
// they are escaped, and the attachment still names the file.
TEST(SendtoEmailCommand, EscapesFieldSeparatorsOfFileNames) {
  TempDir dir;
  Composer composer;
  const std::string file = make_file(dir, "a,attachment=b'c.txt", 10);
  auto result = run_command({morvek::test::binary(), "--internal-command", "quembrit-sendto-email", file});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(composer.attachments(), std::vector<std::string>{file});
  const std::string uri = read_file(composer.record());
  // The raw URI is checked too, because decoding gives the same file name whether or not these
  // characters were escaped.
  EXPECT_EQ(uri.find_first_of(",'"), std::string::npos) << uri;
}

// 255 bytes is the usual limit for one file name. The archive gives up four of them for ".zip",
// which leaves 251, while the folder inside keeps its full name.
TEST(SendtoEmailCommand, PacksAFolderWithTheLongestName) {
  TempDir dir;
  Composer composer;
  const std::string folder = dir / std::string(255, 'y');
  ASSERT_EQ(g_mkdir(folder.c_str(), 0755), 0);
  make_file(dir, std::string(255, 'y') + "/inside.txt", 10);
  auto result = run_command({morvek::test::binary(), "--internal-command", "quembrit-sendto-email", folder});
  EXPECT_EQ(result.status, 0) << result.err;
  auto files = composer.attachments();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(base_of(files[0]), std::string(251, 'y') + ".zip");
  EXPECT_EQ(archive_entries(files[0]),
            (std::vector<std::string>{std::string(255, 'y') + "/", std::string(255, 'y') + "/inside.txt"}));
  // The archive outlives the command because the mail program still has to read it, so the test
  // removes it.
  remove_archive_folder(files[0]);
}

// The names try quotes and blanks at both folder levels, and a leading dash that zip could take
// for an option. The folder alone decides for packing, so the loose file goes into the same
// archive without a question.
TEST(SendtoEmailCommand, PacksFoldersWithoutAsking) {
  TempDir dir;
  Composer composer;
  const std::string folder = dir / "Bob's \"best\" photos";
  g_mkdir(folder.c_str(), 0755);
  make_file(dir, "Bob's \"best\" photos/a b.jpg", 10);
  g_mkdir((folder + "/in side").c_str(), 0755);
  make_file(dir, "Bob's \"best\" photos/in side/c'd.txt", 10);
  const std::string loose = make_file(dir, "-dash first.txt", 10);

  auto result = run_command({morvek::test::binary(), "--internal-command", "quembrit-sendto-email", folder, loose});
  EXPECT_EQ(result.status, 0) << result.err;
  auto files = composer.attachments();
  ASSERT_EQ(files.size(), 1u);
  // Several files are named after the folder they come from.
  EXPECT_EQ(base_of(files[0]), base_of(dir.path()) + ".zip");
  // The archive has a folder of its own directly below /tmp.
  EXPECT_EQ(parent_of(parent_of(files[0])), "/tmp");
  EXPECT_EQ(archive_entries(files[0]),
            (std::vector<std::string>{"-dash first.txt", "Bob's \"best\" photos/", "Bob's \"best\" photos/a b.jpg",
                                      "Bob's \"best\" photos/in side/", "Bob's \"best\" photos/in side/c'd.txt"}));
  remove_archive_folder(files[0]);
}

// The size limit is inclusive: 204800 bytes go directly, 300000 bring up the question. Several
// files also bring it up however small they are, unless they are all zip archives, which would
// gain nothing. A folder cannot be attached as it is, so it is packed at once.
TEST(SendtoEmailPlan, AsksOnlyWhenPackingCouldHelp) {
  morvek_vfs_init();
  TempDir dir;
  g_mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::vector<std::pair<std::string, size_t>> files;  // name and size; size 0 with a "folder" name
    MorvekSendtoEmailPlan plan;
  } cases[] = {
      {{{"small.txt", 100000}}, MORVEK_SENDTO_EMAIL_SEND_DIRECTLY},
      {{{"exact.txt", 204800}}, MORVEK_SENDTO_EMAIL_SEND_DIRECTLY},
      {{{"large.txt", 300000}}, MORVEK_SENDTO_EMAIL_ASK},
      {{{"a.txt", 10}, {"b.txt", 10}, {"c.txt", 10}}, MORVEK_SENDTO_EMAIL_ASK},
      {{{"a.zip", 10}, {"b.zip", 10}, {"c.zip", 10}}, MORVEK_SENDTO_EMAIL_SEND_DIRECTLY},
      {{{"big.zip", 300000}}, MORVEK_SENDTO_EMAIL_SEND_DIRECTLY},
      {{{"a.zip", 10}, {"b.txt", 10}}, MORVEK_SENDTO_EMAIL_ASK},
      {{{"small.txt", 10}, {"folder", 0}}, MORVEK_SENDTO_EMAIL_PACK},
  };
  for (const auto &c : cases) {
    GList *infos = nullptr;
    for (const auto &[name, size] : c.files) {
      // The folder was made before the loop; the other names become files of the given size,
      // replacing those of earlier cases.
      if (name != "folder") make_file(dir, name, size);
      MorvekVfsPath *path = morvek_vfs_path_new((dir / name).c_str(), nullptr);
      infos = g_list_append(infos, morvek_vfs_info_new_for_path(path, nullptr));
      morvek_vfs_path_unref(path);
    }
    EXPECT_EQ(_morvek_sendto_email_plan(infos), c.plan) << c.files.front().first << " and " << c.files.size() - 1;
    morvek_vfs_info_list_free(infos);
  }
  morvek_vfs_shutdown();
}

std::string repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Only the last extension is replaced, and a leading dot does not start one. Several files take
// their parent's name, except directly below the root, which has none, so "/etc" and "/tmp" give
// "etc.zip". In the last case each "é" has two bytes: 251 bytes would split the 126th, so 125 of
// them (250 bytes) remain.
TEST(SendtoEmailPlan, NamesTheArchiveAfterTheFileOrItsFolder) {
  morvek_vfs_init();
  TempDir dir;
  g_mkdir((dir / "photos").c_str(), 0755);
  struct Case {
    std::vector<std::string> paths;
    std::string name;
  } cases[] = {
      {{dir / "report.final.pdf"}, "report.final.zip"},
      {{dir / "README"}, "README.zip"},
      {{dir / ".profile"}, ".profile.zip"},
      {{dir / "photos/a.jpg", dir / "photos/b.jpg"}, "photos.zip"},
      {{"/etc", "/tmp"}, "etc.zip"},
      // The archive's name stays within the limit of one file name, cut at a character.
      {{dir / std::string(255, 'x')}, std::string(251, 'x') + ".zip"},
      {{dir / (repeat("\u00e9", 127) + "a")}, repeat("\u00e9", 125) + ".zip"},
  };
  for (const auto &c : cases) {
    GList *infos = nullptr;
    for (const auto &p : c.paths) {
      // "/etc" and "/tmp" exist already and must not be written to.
      if (!g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) write_file(p, "x");
      MorvekVfsPath *path = morvek_vfs_path_new(p.c_str(), nullptr);
      infos = g_list_append(infos, morvek_vfs_info_new_for_path(path, nullptr));
      morvek_vfs_path_unref(path);
    }
    gchar *name = _morvek_sendto_email_archive_name(infos);
    EXPECT_STREQ(name, c.name.c_str());
    g_free(name);
    morvek_vfs_info_list_free(infos);
  }
  morvek_vfs_shutdown();
}

// The answers to the packing question, for several small files and for one large one.
TEST(SendtoEmailDialogs, QuestionDecidesHowFilesGo) {
  struct Case {
    bool several;
    gint answer;
    size_t attachments;  // 0: nothing composed
  } cases[] = {
      {true, 0, 1},  {true, 1, 3},  {true, GTK_RESPONSE_CANCEL, 0}, {true, GTK_RESPONSE_DELETE_EVENT, 0},
      {false, 0, 1}, {false, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.several) + " answered " + std::to_string(c.answer));
    TempDir dir;
    Composer composer;
    std::vector<std::string> files;
    if (c.several) {
      for (const char *name : {"a.txt", "b c.txt", "d'e.txt"}) files.push_back(make_file(dir, name, 10));
    } else {
      files.push_back(make_file(dir, "report.final.pdf", 300000));
    }

    // Declared after the folder and the composer, so it is destroyed first and no tick can outlast
    // what the case set up.
    DialogResponder responder(
        [&](const SeenDialog &d) -> std::optional<gint> { return answer_unless_progress(d, c.answer); });
    // The status is 0 for cancelled runs as well; the outcome shows in the composer's record
    // instead.
    EXPECT_EQ(run_in_process(files), 0);
    // The progress dialog is not recorded, so the question has to be the one dialog seen.
    ASSERT_EQ(responder.seen.size(), 1u);
    const SeenDialog &question = responder.seen[0];
    if (c.several) {
      EXPECT_EQ(question.text, "Send 3 files as compressed archive?");
      EXPECT_EQ(question.buttons, (std::vector<std::string>{"gtk-cancel", "Send _directly", "Send as _archive"}));
      EXPECT_NE(question.secondary.find("send all files compressed into a single archive file"), std::string::npos);
    } else {
      EXPECT_EQ(question.text, "Send \"report.final.pdf\" as compressed archive?");
      EXPECT_EQ(question.buttons, (std::vector<std::string>{"gtk-cancel", "Send _directly", "Send com_pressed"}));
      EXPECT_NE(question.secondary.find("compress the file before attaching it"), std::string::npos);
    }

    if (c.attachments == 0) {
      EXPECT_FALSE(composer.ran(300));
      continue;
    }
    auto attached = composer.attachments();
    ASSERT_EQ(attached.size(), c.attachments);
    if (c.answer == 1) {
      // Sent directly, the attachments keep the order of the arguments.
      EXPECT_EQ(attached, files);
    } else {
      EXPECT_EQ(base_of(attached[0]), c.several ? base_of(dir.path()) + ".zip" : "report.final.zip");
      auto entries = archive_entries(attached[0]);
      std::vector<std::string> names;
      for (const auto &f : files) names.push_back(base_of(f));
      std::sort(names.begin(), names.end());
      // The entries carry bare file names, without the folders the files came from.
      EXPECT_EQ(entries, names);
      remove_archive_folder(attached[0]);
    }
  }
  EXPECT_TRUE(leftover_folders().empty());
}

// Each failure must show one dialog with a close button, compose no mail and leave no folder
// behind. The number 3072 is the raw wait status, which holds the exit code in its second byte: 12
// * 256. The two folders named "x" collide because the command links what it packs into a single
// folder under its base name.
TEST(SendtoEmailDialogs, FailuresAreShownAndCleanedUp) {
  TempDir dir;
  g_mkdir((dir / "one").c_str(), 0755);
  g_mkdir((dir / "one/x").c_str(), 0755);
  g_mkdir((dir / "two").c_str(), 0755);
  g_mkdir((dir / "two/x").c_str(), 0755);
  const std::string small = make_file(dir, "small.txt", 10);

  struct Case {
    const char *what;
    std::string zip_body;  // empty: the real zip
    std::vector<std::string> files;
    std::string text;
    std::string secondary;
    bool composer_missing = false;
  } cases[] = {
      {"zip fails",
       "exit 12\n",
       {dir / "one"},
       "Failed to compress 1 file.",
       "ZIP command terminated with error 3072."},
      {"same base name",
       "",
       {dir / "one/x", dir / "two/x"},
       "Failed to create symbolic link for \"x\".",
       std::string(g_strerror(EEXIST)) + "."},
      {"no mail program", "", {small}, "Failed to compose new email.", "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Composer composer;
    if (c.composer_missing)
      write_file(home() + "/.config/yorb4/helpers.rc", "MailReader=" + (dir / "no-such-mailer") + "\n");
    std::unique_ptr<FakeZip> zip;
    if (!c.zip_body.empty()) zip = std::make_unique<FakeZip>(c.zip_body);

    DialogResponder responder([](const SeenDialog &d) { return answer_unless_progress(d, GTK_RESPONSE_CLOSE); });
    // A failure that was shown in a dialog still ends with status 0.
    EXPECT_EQ(run_in_process(c.files), 0);
    ASSERT_EQ(responder.seen.size(), 1u);
    EXPECT_EQ(responder.seen[0].text, c.text);
    EXPECT_EQ(responder.seen[0].secondary, c.secondary);
    EXPECT_EQ(responder.seen[0].buttons, std::vector<std::string>{"gtk-close"});
    if (zip) {
      // Zip runs in a subfolder, so the parent is what must be gone. Had zip never started, cwd()
      // would be empty and its parent ".", which exists, so the check would fail instead of
      // passing by accident.
      EXPECT_FALSE(g_file_test(parent_of(zip->cwd()).c_str(), G_FILE_TEST_EXISTS)) << zip->cwd();
    }
    EXPECT_FALSE(composer.ran(200));
    EXPECT_TRUE(leftover_folders().empty());
  }
}

// The exec keeps the shell's process id, so the id written before it is that of the sleep. Sixty
// seconds is far longer than the test takes, so the process can be gone at the end only because it
// was stopped.
TEST(SendtoEmailDialogs, CancellingTheCompressionStopsZip) {
  TempDir dir;
  Composer composer;
  g_mkdir((dir / "folder").c_str(), 0755);
  // The stand-in becomes a long sleep whose pid it leaves behind.
  FakeZip zip("d=$(dirname \"$0\")\necho $$ > \"$d/pid.part\"\nmv \"$d/pid.part\" \"$d/pid\"\nexec sleep 60\n");

  DialogResponder responder([&](const SeenDialog &d) -> std::optional<gint> {
    // Cancel only once zip is surely running.
    EXPECT_TRUE(wait_for_file(zip.path("pid")));
    EXPECT_EQ(d.title, "Compressing files...");
    return GTK_RESPONSE_CANCEL;
  });
  // Cancelling is not an error either: the status is 0 and no further dialog follows.
  EXPECT_EQ(run_in_process({dir / "folder"}), 0);
  ASSERT_EQ(responder.seen.size(), 1u) << "no dialog besides the progress";
  EXPECT_EQ(responder.seen[0].buttons, std::vector<std::string>{"gtk-cancel"});

  const pid_t pid = std::stoi(read_file(zip.path("pid")));
  // Signal 0 delivers nothing and just asks whether the process exists. One that has ended but was
  // not waited for still counts as existing, so this also requires the command to have collected
  // its child.
  EXPECT_EQ(kill(pid, 0), -1) << "zip still runs";
  EXPECT_FALSE(g_file_test(parent_of(zip.cwd()).c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(composer.ran(200));
}

}  // namespace
