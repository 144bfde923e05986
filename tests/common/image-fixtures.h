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

// A grey progressive JPEG of width x height (multiples of 8) made of its first scan only, the DC
// values, which a decoder takes for a whole image; `repeats` more copies of that scan follow, as a
// crafted file may have them: each is one more pass over every block for a few bytes.
inline std::string progressive_jpeg(int width, int height, int repeats = 0) {
  auto segment = [](guint8 marker, const std::string &payload) {
    const size_t n = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + payload;
  };
  std::string out("\xFF\xD8", 2);
  out += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
  out += segment(0xC2, std::string{8, char(height >> 8), char(height & 0xFF), char(width >> 8), char(width & 0xFF), 1,
                                   1, 0x11, 0});
  // One DC code, "0" for a difference of nothing.
  out += segment(0xC4, std::string{0, 1} + std::string(15, '\0') + std::string(1, '\0'));
  const size_t blocks = size_t(width / 8) * size_t(height / 8);
  std::string scan = segment(0xDA, std::string{1, 1, 0, 0, 0, 0}) + std::string(blocks / 8, '\0');
  scan += char(0xFF >> (blocks % 8));
  if (scan.back() == char(0xFF)) scan += '\0';
  for (int i = 0; i <= repeats; i++) out += scan;
  return out + "\xFF\xD9";
}

}  // namespace morvek::test
