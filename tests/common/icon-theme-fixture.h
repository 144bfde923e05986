// A small icon theme drawn by the tests: solid squares in a few sizes and contexts, installed in
// the test HOME's icon folder and made the default theme.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "tests/common/test-env.h"

namespace morvek::test {

inline void draw_square(const std::string &path, int size, guint32 rgba) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar *folder = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// Icons: "morvek-sized" (Applications) at 16, 22, 32 and 64 pixels, each in its own colour;
// "morvek-white" (Applications, 16, white); "morvek-device" (Devices); "morvek-emblem"
// (Emblems); "morvek-odd" in a context outside the chooser's table; "morvek-plain" in a folder
// without a context.
inline void install_icon_theme() {
  const std::string root = home() + "/.local/share/icons/morvek-test";
  if (!g_file_test((root + "/index.theme").c_str(), G_FILE_TEST_EXISTS)) {
    draw_square(root + "/16x16/apps/morvek-sized.png", 16, 0x0000ffff);
    draw_square(root + "/22x22/apps/morvek-sized.png", 22, 0x00ff00ff);
    draw_square(root + "/32x32/apps/morvek-sized.png", 32, 0xff0000ff);
    draw_square(root + "/64x64/apps/morvek-sized.png", 64, 0xffff00ff);
    draw_square(root + "/16x16/apps/morvek-white.png", 16, 0xffffffff);
    draw_square(root + "/16x16/devices/morvek-device.png", 16, 0x808080ff);
    draw_square(root + "/16x16/emblems/morvek-emblem.png", 16, 0x808080ff);
    draw_square(root + "/16x16/odd/morvek-odd.png", 16, 0x808080ff);
    draw_square(root + "/16x16/plain/morvek-plain.png", 16, 0x808080ff);
    write_file(root + "/index.theme",
               "[Icon Theme]\nName=Morvek Test\nComment=Drawn by the tests\n"
               "Directories=16x16/apps,22x22/apps,32x32/apps,64x64/apps,16x16/devices,16x16/emblems,"
               "16x16/odd,16x16/plain\n\n"
               "[16x16/apps]\nSize=16\nContext=Applications\nType=Fixed\n\n"
               "[22x22/apps]\nSize=22\nContext=Applications\nType=Fixed\n\n"
               "[32x32/apps]\nSize=32\nContext=Applications\nType=Fixed\n\n"
               "[64x64/apps]\nSize=64\nContext=Applications\nType=Fixed\n\n"
               "[16x16/devices]\nSize=16\nContext=Devices\nType=Fixed\n\n"
               "[16x16/emblems]\nSize=16\nContext=Emblems\nType=Fixed\n\n"
               "[16x16/odd]\nSize=16\nContext=Oddities\nType=Fixed\n\n"
               "[16x16/plain]\nSize=16\nType=Fixed\n");
  }
  g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "morvek-test", nullptr);
}

}  // namespace morvek::test
