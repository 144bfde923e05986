// Raw index files come from whatever a folder holds; the reader must turn any bytes into valid
// child names only.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vfs/scandir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Made on the first input and kept for the whole run, so every list is read against the same
  // parent object.
  static MorvekVfsPath *parent = [] {
    _morvek_vfs_path_init();
    return morvek_vfs_path_new("/srv/folder", nullptr);
  }();
  // Some C libraries refuse a zero-length memory stream, so there would be nothing to read.
  if (size == 0) return 0;
  // Casting the const away is harmless, as mode "r" never writes to the buffer.
  FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!stream) return 0;
  GList *list = _morvek_vfs_raw_index_read(parent, stream);
  fclose(stream);
  for (GList *lp = list; lp; lp = lp->next) {
    auto *path = static_cast<MorvekVfsPath *>(lp->data);
    const gchar *name = morvek_vfs_path_get_name(path);
    size_t len = strlen(name);
    // Each name must be a single path component of 1 to 255 bytes; "..", for one, would lead out
    // of the folder.
    if (len == 0 || len > 255 || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) __builtin_trap();
    // Compares pointers, so an equal but separate parent path would fail as well.
    if (morvek_vfs_path_get_parent(path) != parent) __builtin_trap();
    MorvekVfsFileType hint = morvek_vfs_path_get_type_hint(path);
    if (hint != MORVEK_VFS_FILE_TYPE_REGULAR && hint != MORVEK_VFS_FILE_TYPE_DIRECTORY) __builtin_trap();
  }
  morvek_vfs_path_list_free(list);
  return 0;
}
