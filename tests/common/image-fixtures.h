// Image files made by the tests that claim far more than they hold, as a hostile download would.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace morvek::test {

// A black RGB PNG of the given size; its rows compress to almost nothing, so that a file of a
// few hundred kilobytes decodes to gigabytes.
inline std::string tiny_png_of_size(guint32 width, guint32 height) {
  auto crc32 = [](const std::string &bytes) {
    guint32 crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  auto be32 = [](guint32 v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto chunk = [&](const std::string &type, const std::string &data) {
    return be32(guint32(data.size())) + type + data + be32(crc32(type + data));
  };
  GZlibCompressor *compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  const std::string row(1 + 3 * size_t(width), '\0');
  std::string packed;
  std::vector<char> out(1 << 16);
  for (guint32 y = 0; y <= height; ++y) {
    const bool last = y == height;
    const char *in = last ? "" : row.data();
    gsize in_left = last ? 0 : row.size();
    for (;;) {
      gsize read = 0, written = 0;
      const GConverterResult r =
          g_converter_convert(G_CONVERTER(compressor), in, in_left, out.data(), out.size(),
                              last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
      packed.append(out.data(), written);
      in += read;
      in_left -= read;
      if (r == G_CONVERTER_FINISHED || r == G_CONVERTER_ERROR || (!last && in_left == 0)) break;
    }
  }
  g_object_unref(compressor);
  const std::string header = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

}  // namespace morvek::test
