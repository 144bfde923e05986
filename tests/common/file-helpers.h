// The browser's file objects as the tests name them: by local path, and back to a path.
#pragma once

#include <string>

#include "browser/file.h"
#include "vfs/path.h"

namespace morvek::test {

// The file object for a local path: a new reference, or NULL when the file cannot be had.
inline MorvekFile *file_for(const std::string &path) {
  MorvekVfsPath *vfs_path = morvek_vfs_path_new(path.c_str(), nullptr);
  MorvekFile *file = morvek_file_get_for_path(vfs_path, nullptr);
  morvek_vfs_path_unref(vfs_path);
  return file;
}

// The file's path as text, "(none)" for no file.
inline std::string path_of(MorvekFile *file) {
  if (!file) return "(none)";
  gchar *text = morvek_vfs_path_dup_string(morvek_file_get_path(file));
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace morvek::test
