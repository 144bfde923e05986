// Shell lines built from templates and hostile names, run by dash and by bash: the quoting of
// each value follows the region of the line it lands in, and a value that no quoting can hold
// there is refused instead of run.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/hostile-names.h"
#include "tests/common/test-env.h"
#include "util/ref-ptr.h"
#include "vfs/exec.h"
#include "vfs/path.h"

using morvek::GErrorPtr;
using morvek::test::TempDir;
using Args = std::vector<std::string>;

namespace {

// The line for template with every "%v" replaced by value, or nullopt-like {false, message}.
struct Built {
  bool ok;
  std::string text;
};

Built build(const std::string &templ, const std::string &value) {
  morvek::ShellLineBuilder line(morvek::ShellLineBuilder::Kind::SHELL);
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ.compare(i, 2, "%v") == 0) {
      GError *error = nullptr;
      if (!line.append_values({value}, &error)) {
        GErrorPtr owned(error);
        EXPECT_NE(error, nullptr);
        EXPECT_EQ(line.line(), "");
        return {false, error ? error->message : ""};
      }
      ++i;
    } else {
      line.append(templ[i]);
    }
  }
  return {true, line.line()};
}

enum class Shells { BOTH, BASH };
enum class Refused {
  NEVER,
  ALWAYS,
  LINE_BREAK,
  LINE_BREAK_OR_DELIMITER,
  LINE_BREAK_OR_TABBED_DELIMITER,
  QUOTE_OR_BACKSLASH
};

struct Row {
  const char *templ;
  // "%v" stands for the value; the program R records its arguments.
  Args expected;
  // Where the result is exact; the other shell must only run nothing.
  Shells exact;
  Refused refused;
};

class ExecShell : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_ / "bin";
    scratch_ = dir_ / "cwd";
    out_ = dir_ / "args";
    mkdir(bin_.c_str(), 0700);
    mkdir(scratch_.c_str(), 0700);
    const std::string recorder = morvek::test::write_argument_recorder(dir_);
    ASSERT_EQ(rename(recorder.c_str(), (bin_ + "/R").c_str()), 0);
  }

  // The arguments R got when shell ran line, and whether anything was planted.
  Args run(const char *shell, const std::string &line, bool *planted) {
    unlink(out_.c_str());
    std::string env_out = "OUT=" + out_, env_path = "PATH=" + bin_ + ":/usr/bin:/bin";
    gchar *env[] = {env_out.data(), env_path.data(), nullptr};
    gchar *argv[] = {const_cast<gchar *>(shell), const_cast<gchar *>("-c"), const_cast<gchar *>(line.c_str()),
                     nullptr};
    gint status = -1;
    EXPECT_TRUE(g_spawn_sync(scratch_.c_str(), argv, env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr));
    const std::string pwned = scratch_ + "/PWNED";
    *planted = g_file_test(pwned.c_str(), G_FILE_TEST_EXISTS);
    unlink(pwned.c_str());
    if (!g_file_test(out_.c_str(), G_FILE_TEST_EXISTS)) return {"<not run>"};
    return morvek::test::recorded_arguments(out_);
  }

  void check(const std::vector<Row> &rows) {
    std::vector<std::string> names = morvek::test::hostile_names();
    // Names aimed at here-documents, $'...' and "${...}".
    for (const char *extra : {"EOF", "x\nEOF\ntouch PWNED\nEOF", "\tEOF", "it\\'s'; touch PWNED; '",
                              "a}b\"; touch PWNED; \"", "x'$(touch PWNED)'", "q\\\nEOF", "'\"'\"${IFS+}",
                              "(touch PWNED)"})
      names.emplace_back(extra);
    for (const Row &row : rows)
      for (const std::string &name : names) {
        const std::string where = std::string(row.templ) + " / " + name;
        const Built line = build(row.templ, name);
        const bool line_break = name.find('\n') != std::string::npos;
        const bool refuse = row.refused == Refused::ALWAYS || (row.refused == Refused::LINE_BREAK && line_break) ||
                            (row.refused == Refused::LINE_BREAK_OR_DELIMITER && (line_break || name == "EOF")) ||
                            (row.refused == Refused::LINE_BREAK_OR_TABBED_DELIMITER &&
                             (line_break || name == "EOF" || name == "\tEOF")) ||
                            (row.refused == Refused::QUOTE_OR_BACKSLASH && name.find_first_of("'\"\\") != name.npos);
        EXPECT_EQ(line.ok, refuse ? false : true) << where << ": " << line.text;
        if (!line.ok) {
          EXPECT_NE(line.text, "") << where;
          continue;
        }
        Args expected = row.expected;
        for (std::string &arg : expected)
          for (size_t at; (at = arg.find("%v")) != std::string::npos;) arg.replace(at, 2, name);
        for (const char *shell : {"/bin/dash", "/bin/bash"}) {
          bool planted = false;
          const Args got = run(shell, line.text, &planted);
          EXPECT_FALSE(planted) << shell << ": " << where << "\n" << line.text;
          if (row.exact == Shells::BOTH || std::string(shell) == "/bin/bash")
            EXPECT_EQ(got, expected) << shell << ": " << where << "\n" << line.text;
        }
      }
  }

  TempDir dir_;
  std::string bin_, scratch_, out_;
};

TEST_F(ExecShell, AnsiCQuotesAndNestedParameterExpansions) {
  check({
      // bash reads backslash escapes inside $'...'; dash reads "$" and single quotes.
      {"R $'%v'", {"%v"}, Shells::BASH, Refused::NEVER},
      {"R $'<\\t>%v'", {"<\t>%v"}, Shells::BASH, Refused::NEVER},
      {"bash -c \"R \\$'%v'\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"bash -c 'R $'\\''%v'\\'''", {"%v"}, Shells::BOTH, Refused::NEVER},
      // Where the two read the text differently up to the name, it is refused.
      {"R $'it\\'s' %v", {}, Shells::BOTH, Refused::ALWAYS},
      // A script in $'...' gets its quotes from escapes that dash leaves as text.
      {"bash -c $'R %v'", {}, Shells::BOTH, Refused::ALWAYS},
      // Double quotes nested inside "${...}" inside double quotes.
      {"R \"${X:-\"%v\"}\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"${X:-%v}\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"${X:-<\"%v\">}\"", {"<%v>"}, Shells::BOTH, Refused::NEVER},
      {"R \"${X:-${X:-%v}}\" \"%v\"", {"%v", "%v"}, Shells::BOTH, Refused::NEVER},
      {"R ${X:-%v} \"${X:-\"a}\"}\" %v", {"%v", "a}", "%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"${X:-\"$(printf %s %v)\"}\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c \"R \\\"\\${X:-\\\"%v\\\"}\\\"\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      // A pattern matches nothing of an unset variable, whatever the name holds.
      {"R \"${X#%v}\" \"${X%'%v'}\" ${X##%v}", {"", ""}, Shells::BOTH, Refused::NEVER},
      // bash pairs single quotes inside "${X:-...}" that dash takes for text.
      {"R \"${X:-it's}\" %v", {}, Shells::BOTH, Refused::ALWAYS},
      // A name has no place in a name, an offset or an arithmetic expression.
      {"R \"${X:%v}\"", {}, Shells::BOTH, Refused::ALWAYS},
      {"R $((%v))", {}, Shells::BOTH, Refused::ALWAYS},
      {"R \"$((1 << 2))\" %v", {"4", "%v"}, Shells::BOTH, Refused::NEVER},
  });
}

TEST_F(ExecShell, HereDocuments) {
  check({
      // An unquoted body reads "$", backticks and backslashes; a line of a name that reads as the
      // delimiter must not end the body.
      {"{ R \"$(cat)\"; } <<EOF\n%v\nEOF", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"$(cat <<EOF\n<%v>\nEOF\n)\"", {"<%v>"}, Shells::BOTH, Refused::NEVER},
      {"{ R \"$(cat)\"; } <<EOF\nE%v\nEOF", {"E%v"}, Shells::BOTH, Refused::NEVER},
      {"{ R \"$(cat)\"; } <<-EOF\n\t%v\n\tEOF", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"{ R \"$(cat)\"; } << \"EOF\"x\n%v\nEOFx\nR %v", {"%v"}, Shells::BOTH, Refused::LINE_BREAK_OR_DELIMITER},
      {"exec 3<<A; { R \"$(cat)\"; } <<B # <<C\nfirst\nA\n${X:-\"%v\"}\nB\nR \"$(cat <&3)\" %v", {"first", "%v"},
       Shells::BOTH, Refused::LINE_BREAK},
      // A quoted body is never read: a name holding a line break (or the delimiter) is refused.
      {"{ R \"$(cat)\"; } <<'EOF'\n%v\nEOF", {"%v"}, Shells::BOTH, Refused::LINE_BREAK_OR_DELIMITER},
      {"{ R \"$(cat)\"; } <<\\EOF\n%v\nEOF\nR \"%v\"", {"%v"}, Shells::BOTH, Refused::LINE_BREAK_OR_DELIMITER},
      // "<<-" strips the tabs that start a name as well.
      {"{ R \"$(cat)\"; } <<-'EOF'\n\t%v\nEOF\nR %v", {"%v"}, Shells::BOTH, Refused::LINE_BREAK_OR_TABBED_DELIMITER},
      {"sh -c '{ R \"$(cat)\"; } <<EOF\n%v\nEOF'", {"%v"}, Shells::BOTH, Refused::NEVER},
      // bash's here-string is no here-document.
      {"R %v <<<x", {"%v"}, Shells::BASH, Refused::NEVER},
      {"R <<%v", {}, Shells::BOTH, Refused::ALWAYS},
      // A body line continued by a backslash is the delimiter for bash only.
      {"{ R \"$(cat)\"; } <<EOF\nE\\\nOF\nEOF\nR %v", {}, Shells::BOTH, Refused::ALWAYS},
  });
}

TEST_F(ExecShell, CasePatternsAndComments) {
  check({
      // The ")" of a pattern does not end the command substitution.
      {"R \"$(case x in x) printf %s %v;; esac)\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"$(case x in (x) printf %s \"%v\";; esac)\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"$(case x in (y|z) ;; x) ;; esac; printf %s %v)\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"$(case %v in\n*) printf %s %v;;\nesac)\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"$(case x in x) case y in y) printf %s '%v';; esac;; esac)\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"$(echo case x in x) printf %s %v)\"", {"case x in x printf %s %v)"}, Shells::BOTH, Refused::NEVER},
      // Quotes in a comment quote nothing.
      {"# it's\nR %v", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"$(printf %s %v # it's )\n)\" %v", {"%v", "%v"}, Shells::BOTH, Refused::NEVER},
      {"R %v # %v", {"%v"}, Shells::BOTH, Refused::NEVER},
      // Outside the quotes of a script for "-c", the value is still in the script.
      {"sh -c \"R \"%v", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c 'R x'%vy", {"x%vy"}, Shells::BOTH, Refused::NEVER},
      {"sh -c 'R \"'%v'\"'", {"%v"}, Shells::BOTH, Refused::NEVER},
      // The backslash before the code goes, the quote that closes after it stays.
      {"sh -c 'R \\'%v", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c \"R \\\\\"%v'x'", {"%vx"}, Shells::BOTH, Refused::NEVER},
      // A script inside a script is not followed: only names that need no quoting go in.
      {"sh -c \"sh -c 'R %v'\"", {"%v"}, Shells::BOTH, Refused::ALWAYS},
      {"R a#'%v'", {"a#%v"}, Shells::BOTH, Refused::NEVER},
  });
}

// A shell takes its script from the first operand after "-c" and whatever options follow it; a
// script escaped with backslashes instead of quotes is a script all the same.
TEST_F(ExecShell, ScriptsAfterFurtherOptionsOrEscapedWithBackslashes) {
  check({
      {"sh -ce 'R %v'", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c -e 'R %v'", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c -o errexit +x \"R %v\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c -- 'R %v'", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"bash -c - \"R %v\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c R\\ %v", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"sh -c -e R\\ x%v", {"x%v"}, Shells::BOTH, Refused::NEVER},
      {"R x;sh -ce 'R %v'", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"S=sh; $S -c -e 'R %v'", {"%v"}, Shells::BOTH, Refused::NEVER},
      // After the script the words are its arguments, not scripts; another program's options
      // after or around a "c" ("tar -cf", "wc -c -l") leave its arguments as they are.
      {"R -c x \"%v\" '%v'", {"-c", "x", "%v", "%v"}, Shells::BOTH, Refused::NEVER},
      {"R -c -l \"%v\" -cf '%v'", {"-c", "-l", "%v", "-cf", "%v"}, Shells::BOTH, Refused::NEVER},
  });
  // An Exec line is split into words with the same reading.
  _morvek_vfs_path_init();
  for (const char *exec : {"sh -c -e R\\ %f", "sh -c 'R \\'%f"})
    for (const std::string &name : morvek::test::hostile_names()) {
      MorvekVfsPath *path = morvek_vfs_path_new(("/tmp/" + name).c_str(), nullptr);
      ASSERT_NE(path, nullptr) << name;
      GList files = {path, nullptr, nullptr};
      gchar **argv = nullptr;
      GError *error = nullptr;
      ASSERT_TRUE(
          _morvek_vfs_exec_parse(exec, FALSE, &files, nullptr, nullptr, nullptr, FALSE, nullptr, &argv, &error))
          << exec << " / " << name << ": " << (error ? error->message : "");
      morvek_vfs_path_unref(path);
      const gchar *script = argv[g_strv_length(argv) - 1];
      for (const char *shell : {"/bin/dash", "/bin/bash"}) {
        bool planted = false;
        EXPECT_EQ(run(shell, script, &planted), Args{"/tmp/" + name}) << shell << ": " << exec << " / " << name;
        EXPECT_FALSE(planted) << shell << ": " << exec << " / " << name << "\n" << script;
      }
      g_strfreev(argv);
    }
  _morvek_vfs_path_shutdown();
}

// A "$" right before a name would make the name's first characters an expansion ("$(" runs
// what follows); a "$" that is text or ends its quotes does not.
TEST_F(ExecShell, ADollarRightBeforeANameIsRefused) {
  check({
      {"R \"$%v\"", {}, Shells::BOTH, Refused::ALWAYS},
      {"R $%v", {}, Shells::BOTH, Refused::ALWAYS},
      {"R \"$\\%v\"", {}, Shells::BOTH, Refused::ALWAYS},
      {"{ R \"$(cat)\"; } <<EOF\n$%v\nEOF", {}, Shells::BOTH, Refused::ALWAYS},
      {"sh -c 'R \"$%v\"'", {}, Shells::BOTH, Refused::ALWAYS},
      {"R \"$\"%v \"\\$%v\" '$'%v", {"$%v", "$%v", "$%v"}, Shells::BOTH, Refused::NEVER},
  });
}

TEST_F(ExecShell, BackslashesInsideBackticks) {
  check({
      // Backticks take one level of backslashes away before their text is read. bash finds the
      // end of a substitution inside them in the text before that.
      {"R \"`printf %s \"\\$(printf %s %v)\"`\"", {"%v"}, Shells::BOTH, Refused::QUOTE_OR_BACKSLASH},
      {"R \"$(printf %s \"`printf %s %v`\")\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"`printf %s \\\"%v\\\"`\"", {"%v"}, Shells::BOTH, Refused::NEVER},
      {"R \"`printf %s \\\\\\\\\\\"$(printf %s %v)\\\"`\"", {"\\%v"}, Shells::BOTH, Refused::QUOTE_OR_BACKSLASH},
      {"R \"`printf %s '\\`'`\" %v", {"`", "%v"}, Shells::BOTH, Refused::NEVER},
  });
}

// A quoted argument after "-c" is taken for a shell's script and its values are quoted for that
// script too; names that every shell reads as themselves need no quoting there, so a program
// that is no shell gets them unchanged as well.
TEST_F(ExecShell, PlainNamesAfterDashCReachAnyProgramUnchanged) {
  const std::string plain = "/tmp/dir.d/report-2024_v1.2,final+x:y.txt";
  for (const char *templ : {"R -c \"%v\"", "R -c '%v'", "R -ec \"<%v>\"", "sh -c \"R %v\"", "sh -c 'R \"%v\"'",
                            "sh -c \"sh -c 'R %v'\""}) {
    const Built line = build(templ, plain);
    ASSERT_TRUE(line.ok) << templ;
    const bool shell = templ[0] == 's';
    for (const char *sh : {"/bin/dash", "/bin/bash"}) {
      bool planted = false;
      Args got = run(sh, line.text, &planted);
      if (!shell) got.erase(got.begin());
      EXPECT_EQ(got, Args{std::string(templ).find('<') != std::string::npos ? "<" + plain + ">" : plain})
          << sh << ": " << templ << "\n" << line.text;
    }
  }
  // The same through an argument vector.
  _morvek_vfs_path_init();
  gchar **argv = nullptr;
  GError *error = nullptr;
  MorvekVfsPath *path = morvek_vfs_path_new(plain.c_str(), nullptr);
  GList files = {path, nullptr, nullptr};
  ASSERT_TRUE(_morvek_vfs_exec_parse("wc -c \"%f\"", FALSE, &files, nullptr, nullptr, nullptr, FALSE, nullptr, &argv,
                                     &error));
  morvek_vfs_path_unref(path);
  EXPECT_EQ(Args(argv, argv + g_strv_length(argv)), (Args{"wc", "-c", plain}));
  g_strfreev(argv);
  _morvek_vfs_path_shutdown();
}

// A value refused where it would land fails the whole expansion with the reason.
TEST(ExecShellRefusal, FailsTheExpansion) {
  _morvek_vfs_path_init();
  gchar **argv = nullptr;
  GError *error = nullptr;
  MorvekVfsPath *path = morvek_vfs_path_new("/tmp/x\nEOF", nullptr);
  GList files = {path, nullptr, nullptr};
  EXPECT_FALSE(_morvek_vfs_exec_parse("sh -c \"cat <<'EOF'\n%f\nEOF\"", FALSE, &files, nullptr, nullptr, nullptr,
                                      FALSE, nullptr, &argv, &error));
  morvek_vfs_path_unref(path);
  EXPECT_TRUE(g_error_matches(error, G_SHELL_ERROR, G_SHELL_ERROR_BAD_QUOTING)) << (error ? error->message : "");
  g_clear_error(&error);
  _morvek_vfs_path_shutdown();
}

}  // namespace
