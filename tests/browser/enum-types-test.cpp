/*
 * Tests conversions between pixel sizes, zoom levels, icon sizes and stored names. The ZoomLevel
 * tests go from a size to a level, back to a size, and then through GLib's generic value
 * transform. The Enumerations test turns strings into enum values and lets GLib write them out
 * again. It registers its string transforms first, because GLib can write an enum as a string but
 * has no built-in transform for the other direction.
 */
#include "browser/enum-types.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/startup.h"

namespace {

TEST(ZoomLevel, FromIconSizeTakesTheSmallestLevelThatHolds) {
  // Neighbouring sizes probe the limits, which are inclusive: 24 still fits SMALLER, while 25
  // needs SMALL. Oversized requests have no failure result: 5000 ends at the last level just as
  // 1024 does.
  const std::pair<gint, MorvekZoomLevel> cases[] = {
      {0, MORVEK_ZOOM_LEVEL_SMALLEST},
      {16, MORVEK_ZOOM_LEVEL_SMALLEST},
      {17, MORVEK_ZOOM_LEVEL_SMALLER},
      {24, MORVEK_ZOOM_LEVEL_SMALLER},
      {25, MORVEK_ZOOM_LEVEL_SMALL},
      {48, MORVEK_ZOOM_LEVEL_NORMAL},
      {100, MORVEK_ZOOM_LEVEL_LARGEST},
      {129, MORVEK_ZOOM_LEVEL_WAV},
      {1023, MORVEK_ZOOM_LEVEL_WAV4},
      {1024, MORVEK_ZOOM_LEVEL_WAV4},
      {5000, MORVEK_ZOOM_LEVEL_WAV4},
      // Compared unsigned: a negative size is a huge one.
      {-1, MORVEK_ZOOM_LEVEL_WAV4},
  };
  for (auto [size, level] : cases) EXPECT_EQ(morvek_zoom_level_from_icon_size(size), level) << size;
}

TEST(ZoomLevel, EveryLevelRoundTripsThroughItsIconSize) {
  GEnumClass *levels = G_ENUM_CLASS(g_type_class_ref(MORVEK_TYPE_ZOOM_LEVEL));
  GEnumClass *sizes = G_ENUM_CLASS(g_type_class_ref(MORVEK_TYPE_ICON_SIZE));
  // The loop indexes both tables with the count of the first, so unequal lengths must stop the
  // test here.
  ASSERT_EQ(levels->n_values, guint(MORVEK_N_ZOOM_LEVELS));
  ASSERT_EQ(sizes->n_values, guint(MORVEK_N_ZOOM_LEVELS));
  for (guint i = 0; i < levels->n_values; i++) {
    auto level = MorvekZoomLevel(levels->values[i].value);
    MorvekIconSize size = morvek_zoom_level_to_icon_size(level);
    // This holds because a level's size is the largest size that level takes. Two levels sharing
    // one size would break it, as the larger would come back as the smaller.
    EXPECT_EQ(morvek_zoom_level_from_icon_size(size), level);
    // The icon size of a level is the icon size of the same rank, so the nicks agree too.
    EXPECT_EQ(sizes->values[i].value, gint(size));
    EXPECT_STREQ(sizes->values[i].value_nick, levels->values[i].value_nick);
  }
  g_type_class_unref(levels);
  g_type_class_unref(sizes);
}

TEST(ZoomLevel, ValueTransformGivesTheIconSize) {
  GValue level = G_VALUE_INIT, size = G_VALUE_INIT;
  g_value_init(&level, MORVEK_TYPE_ZOOM_LEVEL);
  g_value_set_enum(&level, MORVEK_ZOOM_LEVEL_WAV2);
  // g_value_transform picks the conversion from the type the destination already has, so size must
  // be initialised before the call.
  g_value_init(&size, MORVEK_TYPE_ICON_SIZE);
  ASSERT_TRUE(g_value_transform(&level, &size));
  EXPECT_EQ(g_value_get_enum(&size), MORVEK_ICON_SIZE_WAV2);
}

// A stored setting is read back by value name; one this version does not know reads as the last
// value of the table, which is why the tables keep their order.
TEST(Enumerations, StoredNamesReadBackAndUnknownOnesReadAsTheLastValue) {
  morvek_startup_register_transforms();
  // The text "normal" is a nick, not a value name, so it counts as unknown and gives WAV4.
  struct Case {
    GType type;
    const char *text;
    gint value;
  } cases[] = {
      {MORVEK_TYPE_COLUMN, "MORVEK_COLUMN_SIZE", MORVEK_COLUMN_SIZE},
      {MORVEK_TYPE_COLUMN, "MORVEK_COLUMN_METAINFO", MORVEK_COLUMN_METAINFO},
      {MORVEK_TYPE_COLUMN, "MORVEK_COLUMN_COLOR", MORVEK_COLUMN_FILE_NAME},
      {MORVEK_TYPE_ZOOM_LEVEL, "MORVEK_ZOOM_LEVEL_NORMAL", MORVEK_ZOOM_LEVEL_NORMAL},
      {MORVEK_TYPE_ZOOM_LEVEL, "normal", MORVEK_ZOOM_LEVEL_WAV4},
      {MORVEK_TYPE_ICON_SIZE, "MORVEK_ICON_SIZE_SMALL", MORVEK_ICON_SIZE_SMALL},
      {MORVEK_TYPE_ICON_SIZE, "", MORVEK_ICON_SIZE_WAV4},
      {MORVEK_TYPE_DATE_STYLE, "MORVEK_DATE_STYLE_SHORT", MORVEK_DATE_STYLE_SHORT},
      {MORVEK_TYPE_DATE_STYLE, "MORVEK_DATE_STYLE_RFC", MORVEK_DATE_STYLE_ISO},
      {MORVEK_TYPE_RECURSIVE_PERMISSIONS, "x", MORVEK_RECURSIVE_PERMISSIONS_NEVER},
      {MORVEK_TYPE_RENAMER_MODE, "MORVEK_RENAMER_MODE_SUFFIX", MORVEK_RENAMER_MODE_SUFFIX},
      {MORVEK_TYPE_RENAMER_MODE, "x", MORVEK_RENAMER_MODE_BOTH},
  };
  for (const Case &c : cases) {
    GValue src = G_VALUE_INIT, dest = G_VALUE_INIT;
    g_value_init(&src, G_TYPE_STRING);
    g_value_set_static_string(&src, c.text);
    g_value_init(&dest, c.type);
    // An unknown name still has to succeed; a false result would mean that no transform is
    // registered for the type.
    ASSERT_TRUE(g_value_transform(&src, &dest));
    EXPECT_EQ(g_value_get_enum(&dest), c.value) << g_type_name(c.type) << " " << c.text;

    // And GLib's own writer gives the value name back.
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    ASSERT_TRUE(g_value_transform(&dest, &text));
    GEnumValue *ev = g_enum_get_value(G_ENUM_CLASS(g_type_class_peek(c.type)), c.value);
    EXPECT_STREQ(g_value_get_string(&text), ev->value_name);
    // The transform gave text its own copy of the name, whereas dest holds a plain integer and has
    // nothing to release.
    g_value_unset(&text);
    g_value_unset(&src);
  }
}

}  // namespace
