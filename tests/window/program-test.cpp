// The whole program, started as a user starts it, in a fresh home on the test's X display.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/window/program.h"

using namespace morvek::test;

namespace {

std::string folder_title(const std::string &name) { return name + " - File Manager"; }

// A desktop entry in the home that records its arguments, and the default for plain text.
void install_recorder(Program &p) {
  const std::string apps = p / ".local/share/applications";
  g_mkdir_with_parents(apps.c_str(), 0755);
  const std::string script = p / "recorder.sh";
  write_file(script, "#!/bin/sh\nfor a; do echo \"$a\"; done > \"" + (p / "recorded") + "\"\n");
  chmod(script.c_str(), 0755);
  write_file(apps + "/recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script + " %f\nMimeType=text/plain;\n");
  write_file(apps + "/defaults.list", "[Default Applications]\ntext/plain=recorder.desktop\n");
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
  }
};

struct StartupCase {
  const char *name;
  std::vector<std::string> args;
  // Run before the start, in the program's home.
  std::function<void(Program &)> prepare;
  // Checks the running program, or the ended one.
  std::function<void(Program &)> check;
  // Whether a user can end it (the desktop window has no way to close).
  bool closable = true;
};

TEST_F(ProgramTest, StartupModes) {
  const std::vector<StartupCase> cases = {
      {"no arguments: the working folder",
       {},
       [](Program &p) { g_mkdir((p / "here").c_str(), 0755); },
       [](Program &p) {
         // The home is the working folder.
         gchar *name = g_path_get_basename(p.home().c_str());
         const bool shown = p.wait_title(folder_title(name));
         g_free(name);
         std::string titles;
         for (const std::string &w : p.windows(".*")) titles += "[" + p.title(w) + "]";
         EXPECT_TRUE(shown) << titles << " running " << p.running() << "\n" << p.err();
       }},
      {"a folder",
       {"@/work"},
       [](Program &p) { g_mkdir((p / "work").c_str(), 0755); },
       [](Program &p) { EXPECT_TRUE(p.wait_title(folder_title("work"))); }},
      {"two folders, relative names",
       {"one", "two"},
       [](Program &p) {
         g_mkdir((p / "one").c_str(), 0755);
         g_mkdir((p / "two").c_str(), 0755);
       },
       [](Program &p) {
         EXPECT_TRUE(p.wait_title(folder_title("one")));
         EXPECT_TRUE(p.wait_title(folder_title("two")));
         EXPECT_EQ(p.windows("File Manager").size(), 2u);
       }},
      {"a file with a default application",
       {"note.txt"},
       [](Program &p) {
         install_recorder(p);
         write_file(p / "note.txt", "hello\n");
       },
       [](Program &p) {
         EXPECT_EQ(p.wait_exit(), 0);
         EXPECT_TRUE(poll_until([&] { return !read_file(p / "recorded").empty(); }, 5000));
         EXPECT_EQ(read_file(p / "recorded"), p / "note.txt\n");
       }},
      {"a name that does not resolve",
       {"bad:name%"},
       nullptr,
       [](Program &p) {
         // The error dialog comes first; once it is dismissed the program ends with the message.
         const std::string dialog = p.wait_window(".*");
         ASSERT_FALSE(dialog.empty());
         EXPECT_TRUE(p.windows("File Manager").empty());
         p.key(dialog, {"Return"});
         EXPECT_EQ(p.wait_exit(), 1);
         EXPECT_NE(("\n" + p.err()).find("\nMorvek: Failed to open \"bad:name%\": "), std::string::npos) << p.err();
       }},
      {"a name after \"--\" that looks like an option",
       {"--", "-rf"},
       [](Program &p) { g_mkdir((p / "-rf").c_str(), 0755); },
       [](Program &p) {
         EXPECT_TRUE(p.wait_title(folder_title("-rf"))) << p.describe();
         EXPECT_EQ(p.windows(".").size(), 1u) << p.describe();
       }},
      {"--desktop",
       {"--desktop", "@/desk"},
       [](Program &p) { g_mkdir((p / "desk").c_str(), 0755); },
       [](Program &p) {
         const std::string w = p.wait_window("desk - File Manager");
         ASSERT_FALSE(w.empty());
         EXPECT_NE(p.xprop(w, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DESKTOP"), std::string::npos);
         // It covers the screen and has no menus: their accelerator does nothing.
         EXPECT_NE(run_command({"xwininfo", "-id", w}).out.find("Width: 1280"), std::string::npos);
         p.key(w, {"ctrl+shift+w"});
         EXPECT_EQ(p.wait_exit(800), -1);
       },
       false},
      {"-S",
       {"-S"},
       nullptr,
       [](Program &p) {
         EXPECT_FALSE(p.wait_window("^File Manager Preferences$").empty());
         EXPECT_TRUE(p.windows(" - File Manager$").empty());
       }},
      {"-B: the bulk renamer alone",
       {"-B", "x.txt"},
       [](Program &p) { write_file(p / "x.txt", ""); },
       [](Program &p) {
         EXPECT_FALSE(p.wait_window("Rename Multiple Files").empty());
         EXPECT_TRUE(p.windows(" - File Manager$").empty());
       }},
      {"-B with a name that is gone",
       {"-B", "x.txt", "gone.txt"},
       [](Program &p) { write_file(p / "x.txt", ""); },
       [](Program &p) {
         const std::string dialog = p.wait_window(".*");
         ASSERT_FALSE(dialog.empty());
         EXPECT_TRUE(p.windows("Rename Multiple Files").empty());
         p.key(dialog, {"Return"});
         EXPECT_EQ(p.wait_exit(), 1);
         EXPECT_NE(("\n" + p.err()).find("\nMorvek: Failed to open \"gone.txt\": "), std::string::npos) << p.err();
       }},
      {"--daemon without names", {"--daemon"}, nullptr, [](Program &p) { EXPECT_EQ(p.wait_exit(), 0); }},
      {"--daemon with a folder",
       {"--daemon", "d"},
       [](Program &p) { g_mkdir((p / "d").c_str(), 0755); },
       [](Program &p) { EXPECT_TRUE(p.wait_title(folder_title("d"))); }},
  };
  for (const StartupCase &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    if (c.prepare) c.prepare(p);
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a.rfind("@", 0) == 0 ? p.home() + a.substr(1) : a);
    p.start(args);
    c.check(p);
    if (p.running()) {
      EXPECT_EQ(p.quit(), c.closable);
    }
  }
}

TEST_F(ProgramTest, ASessionByKeys) {
  Program p;
  g_mkdir_with_parents((p / "a/b").c_str(), 0755);
  g_mkdir((p / "other").c_str(), 0755);
  p.start({p / "a"});
  const std::string w = p.wait_window("^a - File Manager$");
  ASSERT_FALSE(w.empty());

  // A typed location.
  p.key(w, {"ctrl+l"});
  p.key(w, {"ctrl+a"});
  p.type(w, p / "a/b");
  p.key(w, {"Return"});
  EXPECT_TRUE(p.wait_title(folder_title("b")));

  // Up, back and forward.
  p.key(w, {"alt+Up"});
  EXPECT_TRUE(p.wait_title(folder_title("a")));
  p.key(w, {"alt+Left"});
  EXPECT_TRUE(p.wait_title(folder_title("b")));
  p.key(w, {"alt+Right"});
  EXPECT_TRUE(p.wait_title(folder_title("a")));

  // Hidden files, the four views and the side panes end up in the settings.
  p.key(w, {"ctrl+h"});
  EXPECT_TRUE(p.wait_rc("LastShowHidden=TRUE")) << p.rc();
  const std::pair<const char *, const char *> views[] = {
      {"ctrl+alt+d", "MorvekDetailsView"},
      {"ctrl+alt+l", "MorvekCompactView"},
      {"ctrl+alt+t", "MorvekThumbnailsView"},
      {"ctrl+alt+i", "MorvekIconView"},
  };
  for (const auto &[keys, view] : views) {
    p.key(w, {keys});
    EXPECT_TRUE(p.wait_rc(std::string("LastView=") + view)) << keys << "\n" << p.rc();
  }
  p.key(w, {"ctrl+t"});
  EXPECT_TRUE(p.wait_rc("LastSidePane=MorvekTreePane")) << p.rc();
  p.key(w, {"F9"});
  EXPECT_TRUE(p.wait_rc("LastSidePane=void")) << p.rc();
  p.key(w, {"F9"});
  EXPECT_TRUE(p.wait_rc("LastSidePane=MorvekTreePane")) << p.rc();
  p.key(w, {"ctrl+b"});
  EXPECT_TRUE(p.wait_rc("LastSidePane=MorvekShortcutsPane")) << p.rc();

  // A bookmark lands in the toolkit's bookmarks file and opens with Ctrl+1.
  p.key(w, {"ctrl+d"});
  EXPECT_TRUE(
      poll_until([&] { return read_file(p / ".gtk-bookmarks").find("file://" + p / "a") != std::string::npos; }, 5000))
      << read_file(p / ".gtk-bookmarks");
  p.key(w, {"ctrl+l"});
  p.key(w, {"ctrl+a"});
  p.type(w, p / "other");
  p.key(w, {"Return"});
  EXPECT_TRUE(p.wait_title(folder_title("other")));
  p.key(w, {"ctrl+1"});
  EXPECT_TRUE(p.wait_title(folder_title("a")));

  EXPECT_TRUE(p.quit());
}

// Moves the window to the folder through the location entry, then puts the keyboard focus into
// the view with a click on its free lower right corner.
void go(Program &p, const std::string &w, const std::string &location, const std::string &title) {
  p.key(w, {"ctrl+l"});
  p.key(w, {"ctrl+a"});
  p.type(w, location);
  p.key(w, {"Return"});
  EXPECT_TRUE(p.wait_title(title)) << location;
  run_command({"xdotool", "mousemove", "--window", w, "560", "420", "click", "1"});
}

// The files on the clipboard, one path or address a line, as another program reads them.
std::vector<std::string> clipboard_files() {
  const std::string text =
      run_command({"xclip", "-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"}).out;
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line != "copy" && line != "cut") out.push_back(line);
  return out;
}

// A folder's files come into the view a moment after its window shows, and keys that come first
// act on fewer of them: the keys that select and copy are pressed again until the clipboard holds
// as many files as the folder. The selection they make stays for the keys that follow.
bool select_and_copy(Program &p, const std::string &w, const std::vector<std::string> &keys, size_t count) {
  return poll_until(
      [&] {
        p.key(w, keys);
        return poll_until([&] { return clipboard_files().size() == count; }, 500);
      },
      20000);
}

std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> out;
  if (GDir *dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const gchar *name = g_dir_read_name(dir)) out.push_back(name);
    g_dir_close(dir);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ProgramTest, JobsThroughTheWindow) {
  Program p;
  g_mkdir((p / "src").c_str(), 0755);
  g_mkdir((p / "dst").c_str(), 0755);
  write_file(p / "src/one", "first file\n");
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) % 251);
  write_file(p / "src/two", big);
  const std::string trash = p / ".local/share/Trash";
  p.start({p / "src"});
  const std::string w = p.wait_window("^src - File Manager$");
  ASSERT_FALSE(w.empty());

  // Copy and paste into another folder: the copies are identical.
  ASSERT_TRUE(select_and_copy(p, w, {"ctrl+a", "ctrl+c"}, 2));
  go(p, w, p / "dst", folder_title("dst"));
  p.key(w, {"ctrl+v"});
  EXPECT_TRUE(poll_until([&] { return read_file(p / "dst/two") == big; }, 10000));
  EXPECT_EQ(read_file(p / "dst/one"), "first file\n");

  // Delete moves them to the home trash, with a record each.
  ASSERT_TRUE(select_and_copy(p, w, {"ctrl+a", "ctrl+c"}, 2));
  p.key(w, {"Delete"});
  EXPECT_TRUE(poll_until([&] { return names_in(p / "dst").empty(); }, 10000));
  EXPECT_EQ(names_in(trash + "/files"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(names_in(trash + "/info"), (std::vector<std::string>{"one.trashinfo", "two.trashinfo"}));
  EXPECT_NE(read_file(trash + "/info/one.trashinfo").find("Path=" + p / "dst/one"), std::string::npos);

  // Shift+Delete asks, then deletes for good.
  go(p, w, p / "src", folder_title("src"));
  ASSERT_TRUE(select_and_copy(p, w, {"ctrl+a", "ctrl+c"}, 2));
  p.key(w, {"shift+Delete"});
  std::string question;
  ASSERT_TRUE(poll_until(
      [&] {
        for (const std::string &x : p.windows(".*"))
          if (x != w) question = x;
        return !question.empty();
      },
      5000));
  EXPECT_FALSE(names_in(p / "src").empty());
  p.key(question, {"Return"});
  EXPECT_TRUE(poll_until([&] { return names_in(p / "src").empty(); }, 10000));
  EXPECT_EQ(names_in(trash + "/files").size(), 2u);

  // Restore from the trash (the context menu of the selection), then empty it (the File menu).
  go(p, w, "trash:///", folder_title("Trash"));
  ASSERT_TRUE(select_and_copy(p, w, {"ctrl+a", "ctrl+c"}, 2));
  p.key(w, {"shift+F10"});
  p.key(w, {"r"});
  EXPECT_TRUE(poll_until(
      [&] {
        return names_in(p / "dst") == std::vector<std::string>{"one", "two"};
      },
      10000))
      << names_in(p / "dst").size();
  EXPECT_TRUE(names_in(trash + "/files").empty());

  go(p, w, p / "dst", folder_title("dst"));
  ASSERT_TRUE(select_and_copy(p, w, {"ctrl+a", "ctrl+c"}, 2));
  p.key(w, {"Delete"});
  EXPECT_TRUE(poll_until([&] { return names_in(trash + "/files").size() == 2; }, 10000));
  go(p, w, "trash:///", folder_title("Trash"));
  p.key(w, {"alt+f"});
  p.key(w, {"e"});
  question.clear();
  ASSERT_TRUE(poll_until(
      [&] {
        for (const std::string &x : p.windows(".*"))
          if (x != w && p.title(x).empty()) question = x;
        return !question.empty();
      },
      5000));
  p.key(question, {"Return"});
  EXPECT_TRUE(poll_until([&] { return names_in(trash + "/files").empty(); }, 10000));
  EXPECT_TRUE(names_in(trash + "/info").empty());
  EXPECT_TRUE(p.quit());
}

TEST_F(ProgramTest, ProgressDialogsShowOnlyForSlowJobsAndKeepTheProgramRunning) {
  Program p;
  g_mkdir_with_parents((p / "src/many").c_str(), 0755);
  g_mkdir((p / "dst").c_str(), 0755);
  g_mkdir((p / "dst2").c_str(), 0755);
  write_file(p / "src/small", "quick");
  // Empty files: the job makes each of them itself, one after another (helpers copy only files with
  // data ahead of it), so that this copy stays slow enough to show its dialog.
  for (int i = 0; i < 20000; ++i) write_file(p / ("src/many/f" + std::to_string(i)), "");
  p.start({p / "src"});
  const std::string w = p.wait_window("^src - File Manager$");
  ASSERT_FALSE(w.empty());
  const auto progress_shown = [&] { return !p.windows("^Copying files\\.\\.\\.$").empty(); };

  // A quick copy never shows its dialog.
  // Only "small" is picked: type-ahead selects it.
  ASSERT_TRUE(poll_until(
      [&] {
        run_command({"xdotool", "mousemove", "--window", w, "560", "420", "click", "1"});
        p.type(w, "small");
        p.key(w, {"Escape", "ctrl+c"});
        return poll_until([&] { return clipboard_files() == std::vector<std::string>{p / "src/small"}; }, 500);
      },
      20000));
  go(p, w, p / "dst", folder_title("dst"));
  p.key(w, {"ctrl+v"});
  EXPECT_TRUE(poll_until([&] { return read_file(p / "dst/small") == "quick"; }, 5000));
  EXPECT_FALSE(poll_until(progress_shown, 1500, 20));

  // A copy of thousands of files shows it at about 750 ms.
  go(p, w, p / "src", folder_title("src"));
  ASSERT_TRUE(select_and_copy(p, w, {"ctrl+a", "ctrl+c"}, 2));
  go(p, w, p / "dst2", folder_title("dst2"));
  const auto start = std::chrono::steady_clock::now();
  p.key(w, {"ctrl+v"});
  ASSERT_TRUE(poll_until(progress_shown, 10000, 10));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 650);
  EXPECT_LE(ms, 4000);  // a loaded or instrumented build delays the timer, never hastens it

  // Closing the last browser window leaves the program running until the dialog closes.
  p.key(w, {"ctrl+shift+w"});
  bool alive_with_dialog_only = false;
  poll_until(
      [&] {
        if (!p.running()) return true;
        if (!p.windows(" - File Manager$").empty()) return false;
        alive_with_dialog_only = progress_shown() && p.running();
        return true;
      },
      5000, 10);
  EXPECT_TRUE(alive_with_dialog_only);
  EXPECT_EQ(p.wait_exit(120000), 0);
  EXPECT_EQ(names_in(p / "dst2/many").size(), 20000u);
}

}  // namespace
