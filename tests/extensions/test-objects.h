// Small stand-ins shared by the extension tests: a file info implementation of our own (the
// browser's file object is a later stage) and a renamer subclass keeping its settings in properties.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "extensions/file-info.h"
#include "extensions/renamer.h"

G_BEGIN_DECLS

#define TEST_TYPE_FILE (test_file_get_type())
G_DECLARE_FINAL_TYPE(TestFile, test_file, TEST, FILE, GObject)

struct _TestFile {
  GObject __parent__;
  gchar *name;
  gboolean directory;
  // How often any getter slot ran.
  gint slot_calls;
  // "slot:changed", "slot:renamed" as the class closures run; handlers append their own.
  GString *trace;
};

// A new file named name (a folder when directory is set).
TestFile *test_file_new(const gchar *name, gboolean directory);

typedef enum {
  TEST_MODE_PREFIX,
  TEST_MODE_SUFFIX,
  TEST_MODE_BOTH,
} TestMode;

#define TEST_TYPE_MODE (test_mode_get_type())
GType test_mode_get_type(void);

// A renamer with the settings "start-offset" (uint), "start-offset-mode" (TestMode),
// "case-sensitive" (boolean), "shift" (int), "text" (string) and "ratio" (double, which has no
// string-to-value transform and so cannot be read back).
#define TEST_TYPE_RENAMER (test_renamer_get_type())
G_DECLARE_FINAL_TYPE(TestRenamer, test_renamer, TEST, RENAMER, MorvekxRenamer)

struct _TestRenamer {
  MorvekxRenamer __parent__;
  guint start_offset;
  TestMode start_offset_mode;
  gboolean case_sensitive;
  gint shift;
  gchar *text;
  gdouble ratio;
};

G_END_DECLS

