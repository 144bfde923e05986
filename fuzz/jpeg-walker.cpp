// The JPEG, EXIF and MPF walker on arbitrary files: whatever the bytes, the embedded image it
// reports lies inside the data, and no walk reads outside it (the sanitizers see to the latter).
#include <glib.h>

#include <cstdint>
#include <cstdlib>

#include "vfs/thumb-jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (gboolean with_mpf = FALSE; with_mpf <= 1; with_mpf++) {
    MorvekVfsJpegThumbSearch search;
    _morvek_vfs_jpeg_find_thumbnail(data, size, with_mpf, &search);
    if (search.orientation < 1 || search.orientation > 8) abort();
    gsize start = 0, length = 0;
    if (_morvek_vfs_jpeg_embedded_span(data, size, &search, &start, &length)) {
      if (start > size || length > size - start || length < 2) abort();
      if (data[start] != 0xFF || data[start + 1] != 0xD8) abort();
    }
  }
  MorvekVfsImageMetadata meta;
  _morvek_vfs_jpeg_read_image_metadata_data(data, size, &meta, FALSE);
  _morvek_vfs_jpeg_check_thumb_metadata_data(data, size, "file:///a.jpg", "12", "34");
  const gssize at = _morvek_vfs_jpeg_find_insert_offset(data, size);
  if (at > static_cast<gssize>(size)) abort();
  return 0;
}
