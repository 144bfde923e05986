/*
 * Checks how the date renamer puts a formatted file time or the current time into a name. The file
 * tests set both times of a real file, build the renamer from property strings, pass a name
 * through process and compare the result. Expected texts are local times, so the fixture fixes the
 * time zone before a test body runs. Tests release the renamers and file infos they obtain.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

#include "tests/common/test-env.h"
#include "tests/plugins/sbr/test-support.h"

using namespace morvek::sbr_test;
using morvek::test::TempDir;
using morvek::test::write_file;

namespace {

// Five hours east of UTC with no daylight saving: 2 March 2007 00:30 local is still 1 March in
// UTC, so a renamer that formatted universal time would show the wrong day.
constexpr const char *kZone = "XYZ-5";
constexpr time_t kMtime = 1172777400;  // 2007-03-01 19:30:00 UTC
constexpr time_t kAtime = 1234567890;  // 2009-02-14 04:31:30 local

class SbrDateRenamer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // POSIX gives TZ offsets as hours west of UTC, so the -5 means five hours east; localtime_r
    // need not reread TZ by itself, hence the tzset.
    setenv("TZ", kZone, 1);
    tzset();
  }

  // A file info of a real file with the given times.
  MorvekxFileInfo *file_with_times(time_t atime, time_t mtime) {
    const std::string path = dir / "photo.jpg";
    write_file(path, "x");
    // utimes takes the access time first and the modification time second; swapped, the two modes
    // would report each other's date.
    const timeval times[2] = {{atime, 0}, {mtime, 0}};
    EXPECT_EQ(utimes(path.c_str(), times), 0);
    return file_new(path.c_str());
  }

  TempDir dir;
};

}  // namespace

TEST_F(SbrDateRenamer, InsertsTheFilesFormattedLocalTimeAtAPosition) {
  MorvekxFileInfo *file = file_with_times(kAtime, kMtime);
  constexpr const char *kMtimeMode = "MORVEK_SBR_DATE_MODE_MTIME";
  constexpr const char *kRight = "MORVEK_SBR_OFFSET_MODE_RIGHT";
  struct Case {
    Props props;
    std::string name;
    std::string expected;
  };
  // Offsets count characters, not bytes: offset 2 in ñandú inserts after ña, and offset 1 from the
  // right in 日本語 inserts before 語. An offset equal to the length, 5 for photo, still appends,
  // while 9 leaves the name alone.
  const std::vector<Case> cases = {
      {{{"mode", kMtimeMode}}, "photo", "20070302photo"},
      {{{"mode", kMtimeMode}, {"offset-mode", kRight}}, "photo", "photo20070302"},
      {{{"mode", kMtimeMode}, {"offset", "5"}}, "photo", "photo20070302"},
      {{{"mode", kMtimeMode}, {"offset", "9"}}, "photo", "photo"},
      {{{"mode", kMtimeMode}, {"offset", "9"}, {"offset-mode", kRight}}, "photo", "photo"},
      {{{"mode", kMtimeMode}, {"offset", "2"}, {"format", "_%H%M_"}}, "ñandú", "ña_0030_ndú"},
      {{{"mode", kMtimeMode}, {"offset", "1"}, {"offset-mode", kRight}, {"format", "%d.%m.%y"}},
       "日本語",
       "日本02.03.07語"},
      {{{"mode", "MORVEK_SBR_DATE_MODE_ATIME"}, {"format", "%Y-%m-%d %H:%M:%S "}},
       "photo",
       "2009-02-14 04:31:30 photo"},
      // Nothing to insert: no format, a format that expands to nothing or to more than fits.
      {{{"mode", kMtimeMode}, {"format", ""}}, "photo", "photo"},
      {{{"mode", kMtimeMode}, {"format", std::string(1024, 'x')}}, "photo", "photo"},
      {{{"mode", kMtimeMode}, {"format", std::string(1023, 'x')}}, "", std::string(1023, 'x')},
  };
  for (const Case &c : cases) {
    MorvekxRenamer *renamer = make("MorvekSbrDateRenamer", c.props);
    ASSERT_NE(renamer, nullptr);
    std::string where;
    for (const auto &[k, v] : c.props) where += k + "=" + v.substr(0, 20) + " ";
    EXPECT_EQ(process(renamer, c.name, 0, file), c.expected) << where << "on " << c.name;
    g_object_unref(renamer);
  }
  g_object_unref(file);
}

TEST_F(SbrDateRenamer, AFileWithoutThatTimeKeepsItsName) {
  // An access time of 0 counts as unknown; the later switch to the modification time shows that
  // the same file info is otherwise usable.
  MorvekxFileInfo *file = file_with_times(0, kMtime);
  MorvekxRenamer *renamer = make("MorvekSbrDateRenamer", {{"mode", "MORVEK_SBR_DATE_MODE_ATIME"}});
  ASSERT_NE(renamer, nullptr);
  EXPECT_EQ(process(renamer, "photo", 0, file), "photo");
  set(renamer, {{"mode", "MORVEK_SBR_DATE_MODE_MTIME"}});
  EXPECT_EQ(process(renamer, "photo", 0, file), "20070302photo");
  g_object_unref(renamer);
  g_object_unref(file);
}

TEST_F(SbrDateRenamer, TheCurrentTimeNeedsNoFileTimes) {
  MorvekxRenamer *renamer = make("MorvekSbrDateRenamer", {{"format", "%Y"}});
  ASSERT_NE(renamer, nullptr);
  const auto year_now = [] {
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return std::to_string(tm.tm_year + 1900);
  };
  // The year is read on both sides of the call, so the test also passes when the year turns in
  // between.
  const std::string before = year_now();
  // A file info without any VFS info: the current time must not need one.
  const std::string result = process(renamer, "x");
  const std::string after = year_now();
  EXPECT_TRUE(result == before + "x" || result == after + "x") << result;
  g_object_unref(renamer);
}
