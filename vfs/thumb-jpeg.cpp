#include "vfs/thumb-jpeg.h"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/errors.h"
#include "vfs/thumb-factory.h"

using morvek::GCharPtr;

namespace {

constexpr guint8 kMarkerSos = 0xDA;
constexpr guint8 kMarkerDqt = 0xDB;
constexpr guint8 kMarkerApp1 = 0xE1;
constexpr guint8 kMarkerApp2 = 0xE2;
constexpr guint8 kMarkerSof0 = 0xC0;

// Near enough to the wanted size to be stored as it is, in either direction.
constexpr double kNear = 1.4;
// An embedded image is decoded whole, here in the program: one that claims more pixels than the
// largest preview a camera stores (full HD, with room to spare) is left to the decoder that scales
// while it reads. A few bytes can claim 65535 x 65535.
constexpr gint64 kMaxEmbeddedPixels = 4096 * 4096;
// The embedded image is copied to a file of its own before it is decoded: a span that claims
// gigabytes of a sparse photograph would be written out whole. No preview comes near this.
constexpr guint64 kMaxEmbeddedBytes = 16 << 20;
// The header segments are read into memory. A photograph's are a few hundred kilobytes at most
// (EXIF, MPF, a colour profile, XMP); beyond this bound the walk stops as at the end of a file.
constexpr gsize kMaxHeadBytes = 16 << 20;
constexpr gsize kHeadStep = 64 << 10;

struct OptimalSize {
  gint width, height;
};
constexpr OptimalSize kOptimalSizes[] = {{160, 120}, {512, 512}, {1920, 1080}};

// A span of bytes read from the file. Every read goes through the checked accessors; nothing is
// read past `size`.
struct Bytes {
  const guint8 *data;
  gsize size;
  bool has(guint64 offset, guint64 length) const { return offset <= size && length <= size - offset; }
};

guint16 be16(const guint8 *p) { return static_cast<guint16>(p[0] << 8 | p[1]); }

// Calls fn(marker, payload, length, payload offset in the data) for each segment until fn answers
// false. The walk ends at SOS, at EOI, at a byte that is not FF, or at a segment that does not fit.
template <typename Fn>
void walk_all_segments(Bytes b, Fn fn) {
  if (b.size < 2 || b.data[0] != 0xFF || b.data[1] != 0xD8) return;
  gsize pos = 2;
  while (pos < b.size) {
    if (b.data[pos] != 0xFF) return;
    while (pos < b.size && b.data[pos] == 0xFF) pos++;
    if (pos >= b.size) return;
    const guint8 m = b.data[pos++];
    if (m == kMarkerSos || m == 0xD9) return;
    // Markers without a length.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    if (!b.has(pos, 2)) return;
    const guint16 length = be16(b.data + pos);
    if (length < 2 || !b.has(pos, length)) return;
    if (!fn(m, b.data + pos + 2, static_cast<gsize>(length - 2), pos + 2)) return;
    pos += length;
  }
}

// The same for the segments of one marker: fn(payload, length, payload offset).
template <typename Fn>
void walk_segments(Bytes b, guint8 marker, Fn fn) {
  walk_all_segments(b, [&](guint8 m, const guint8 *payload, gsize length, gsize offset) {
    return m != marker || fn(payload, length, offset);
  });
}

// Whether the image is coded sequentially with Huffman tables (SOF0 or SOF1), which bounds its
// decoding by its bytes: a progressive or arithmetic-coded image may repeat a scan as often as it
// likes, and every repeat is another pass over all its blocks for a few bytes of data: a 650 kB
// preview of 10,000 repeated scans keeps the decoder busy for over half a minute, 16 MB of them
// for a quarter of an hour.
// Cameras write their previews baseline; anything else is left to the thumbnailer command, which
// runs in a process of its own under a time limit.
bool is_sequential_huffman(Bytes b) {
  guint8 frame = 0;
  walk_all_segments(b, [&](guint8 m, const guint8 *, gsize, gsize) {
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) return true;
    frame = m;
    return false;
  });
  return frame == 0xC0 || frame == 0xC1;
}

// One IFD entry with its value located (and checked) inside the TIFF data.
struct Entry {
  guint16 tag, type;
  guint32 count;
  const guint8 *value;
  guint64 value_size;
  bool little;
  guint64 tiff_offset;  // of the TIFF header in the file
  const guint8 *field;  // the entry's own value-or-offset field
  Bytes tiff;

  guint32 u16(const guint8 *p) const { return little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]); }
  guint32 u32(const guint8 *p) const {
    return little ? (guint32(p[0]) | guint32(p[1]) << 8 | guint32(p[2]) << 16 | guint32(p[3]) << 24)
                  : (guint32(p[0]) << 24 | guint32(p[1]) << 16 | guint32(p[2]) << 8 | guint32(p[3]));
  }
  // The first value of a SHORT or LONG entry.
  bool first_uint(guint32 *out) const {
    if (count < 1) return false;
    if (type == 3) return *out = u16(value), true;
    if (type == 4) return *out = u32(value), true;
    return false;
  }
  bool first_long(guint32 *out) const { return type == 4 && count >= 1 && (*out = u32(value), true); }
  bool first_short(guint32 *out) const { return type == 3 && count >= 1 && (*out = u16(value), true); }
};

constexpr guint8 kTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
// Enough for IFD0, the EXIF and interoperability IFDs and the thumbnail IFD; anything beyond is a
// crafted chain.
constexpr int kMaxIfds = 16;

// Walks the TIFF structure of an APP1 ("Exif") or APP2 ("MPF") payload; fn(entry, is_mpf) answers
// false to end the walk.
template <typename Fn>
bool walk_tiff(const guint8 *payload, gsize length, guint64 payload_offset, Fn fn) {
  if (length < 14) return true;
  gsize skip;
  bool mpf = false;
  if (memcmp(payload, "Exif\0\0", 6) == 0) {
    skip = 6;
  } else if (memcmp(payload, "MPF\0", 4) == 0) {
    skip = 4;
    mpf = true;
  } else {
    return true;
  }
  const Bytes t{payload + skip, length - skip};
  bool little;
  if (t.data[0] == 'I' && t.data[1] == 'I')
    little = true;
  else if (t.data[0] == 'M' && t.data[1] == 'M')
    little = false;
  else
    return true;
  Entry e{};
  e.little = little;
  e.tiff = t;
  e.tiff_offset = payload_offset + skip;
  if (e.u16(t.data + 2) != 42) return true;

  std::vector<guint32> queue{e.u32(t.data + 4)};
  std::vector<guint32> visited;
  for (size_t q = 0; q < queue.size() && static_cast<int>(visited.size()) < kMaxIfds; q++) {
    const guint32 ifd = queue[q];
    if (std::find(visited.begin(), visited.end(), ifd) != visited.end()) continue;
    visited.push_back(ifd);
    if (!t.has(ifd, 2)) continue;
    const guint32 declared = e.u16(t.data + ifd);
    const guint64 fit = (t.size - ifd - 2) / 12;
    const guint32 n = static_cast<guint32>(std::min<guint64>(declared, fit));
    for (guint32 i = 0; i < n; i++) {
      const guint8 *p = t.data + ifd + 2 + 12 * i;
      e.tag = static_cast<guint16>(e.u16(p));
      e.type = static_cast<guint16>(e.u16(p + 2));
      e.count = e.u32(p + 4);
      e.field = p + 8;
      if (e.type < 1 || e.type > 12) continue;
      e.value_size = static_cast<guint64>(kTypeSizes[e.type]) * e.count;
      if (e.value_size <= 4) {
        e.value = p + 8;
      } else {
        const guint32 offset = e.u32(p + 8);
        if (!t.has(offset, e.value_size)) continue;
        e.value = t.data + offset;
      }
      if (!fn(e, mpf)) return false;
      guint32 sub;
      if ((e.tag == 0x8769 || e.tag == 0xA005) && e.first_uint(&sub)) queue.push_back(sub);
    }
    const guint64 next_at = static_cast<guint64>(ifd) + 2 + 12ull * declared;
    if (t.has(next_at, 4)) {
      const guint32 next = e.u32(t.data + next_at);
      if (next != 0) queue.push_back(next);
    }
  }
  return true;
}

bool is_mp_thumbnail_type(guint32 attribute) {
  const guint32 format = (attribute >> 24) & 0x7;
  const guint32 flags = attribute & 0xF8000000u & ~(1u << 29);
  const guint32 type = attribute & 0xFFFFFF;
  return format == 0 && flags == 0 && (type == 0 || type == 0x010001 || type == 0x010002);
}

// Records what one IFD entry says about the embedded image.
bool note_entry(const Entry &e, bool mpf, MorvekVfsJpegThumbSearch *s, guint64 file_size) {
  guint32 v;
  if (mpf) {
    if (e.tag == 0xB002 && e.type == 7 && e.count > 11) {
      for (guint64 at = 0; at + 16 <= e.count; at += 16) {
        const guint8 *p = e.value + at;
        const guint32 attribute = e.u32(p), size = e.u32(p + 4), offset = e.u32(p + 8);
        // Offset 0 marks the first image, the photograph itself.
        if (!is_mp_thumbnail_type(attribute) || offset == 0) continue;
        const guint64 start = e.tiff_offset + offset;
        if (start > file_size || size > file_size - start) continue;
        s->compression = 6;
        s->data_start = start;
        s->data_length = size;
        return false;
      }
    }
    return true;
  }
  switch (e.tag) {
    case 0x0112:
      if (e.first_short(&v)) s->orientation = static_cast<gint>(v);
      break;
    case 0x0103:
      if (e.first_uint(&v)) s->compression = static_cast<gint>(v);
      break;
    case 0x0100:
      if (e.first_uint(&v)) s->width = static_cast<gint>(std::min<guint32>(v, G_MAXINT));
      break;
    case 0x0106:
      if (e.first_uint(&v)) s->photometric = static_cast<gint>(std::min<guint32>(v, G_MAXINT));
      break;
    case 0x0111:
      if (e.first_uint(&v)) s->data_start = e.tiff_offset + v;
      break;
    case 0x0201:
      if (e.first_long(&v)) s->data_start = e.tiff_offset + v;
      break;
    case 0x0117:
      if (e.first_uint(&v)) s->data_length = v;
      break;
    case 0x0202:
      if (e.first_long(&v)) s->data_length = v;
      break;
    default:
      break;
  }
  return true;
}

// The header segments of a JPEG and the descriptor they were read from. The file is read, never
// mapped: another process may truncate it at any moment (a download started again, a photograph
// rewritten in a shared folder), and touching a mapped page past the new end kills the whole
// program with SIGBUS. A short read only means "no thumbnail".
struct Source {
  int fd = -1;
  guint64 file_size = 0;
  // The file from its start through the segment that ends the header walk (SOS, EOI, a byte
  // that is not a marker, a segment that does not fit), or fewer bytes when the file is shorter.
  std::vector<guint8> head;

  explicit Source(const gchar *path) {
    // The name was a regular file when it was listed; another user may have put a FIFO in its
    // place since, and an open that waits for its writer would hold the thumbnail thread for ever.
    fd = g_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat sb {};
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size <= 0) {
      close(fd);
      fd = -1;
      return;
    }
    file_size = static_cast<guint64>(sb.st_size);
    read_head();
  }
  ~Source() {
    if (fd >= 0) close(fd);
  }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;

  bool ok() const { return fd >= 0 && !head.empty(); }
  Bytes bytes() const { return {head.data(), head.size()}; }

  // Reads length bytes at offset into out; false when the file no longer has them all.
  bool read_at(guint64 offset, gsize length, guint8 *out) const {
    while (length > 0) {
      const ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<guint64>(n);
      length -= static_cast<gsize>(n);
    }
    return true;
  }

 private:
  // Grows the head to at least n bytes (in steps, so that a header is read in a few calls);
  // false at the end of the file or past the bound.
  bool ensure(gsize n) {
    if (n <= head.size()) return true;
    if (n > kMaxHeadBytes) return false;
    const gsize have = head.size();
    const guint64 end = std::min<guint64>(kMaxHeadBytes, file_size);
    const gsize want = static_cast<gsize>(std::min<guint64>(std::max<gsize>(n, have + kHeadStep), end));
    if (want <= have) return false;
    head.resize(want);
    gsize got = have;
    while (got < want) {
      const ssize_t r = pread(fd, head.data() + got, want - got, static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<gsize>(r);
    }
    head.resize(got);
    return n <= got;
  }

  // Follows the segments as walk_segments does, reading only as far as it would look.
  void read_head() {
    if (!ensure(2) || head[0] != 0xFF || head[1] != 0xD8) return;
    gsize pos = 2;
    while (ensure(pos + 1) && head[pos] == 0xFF) {
      while (ensure(pos + 1) && head[pos] == 0xFF) pos++;
      if (!ensure(pos + 1)) return;
      const guint8 m = head[pos++];
      if (m == kMarkerSos || m == 0xD9) return;
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
      if (!ensure(pos + 2)) return;
      const guint16 length = be16(head.data() + pos);
      if (length < 2 || !ensure(pos + length)) return;
      pos += length;
    }
  }
};

bool write_all(int fd, const guint8 *data, gsize length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<gsize>(n);
  }
  return true;
}

// The larger of the two side ratios of a pixbuf to a size.
double ratio_to(GdkPixbuf *pixbuf, gint width, gint height) {
  return std::max(static_cast<double>(gdk_pixbuf_get_width(pixbuf)) / width,
                  static_cast<double>(gdk_pixbuf_get_height(pixbuf)) / height);
}

// A new temporary file for the embedded image when the caller gave no output path.
gchar *make_scratch_file() {
  const gchar *folders[] = {g_getenv("TMP"), "/tmp", g_getenv("HOME"), "."};
  for (const gchar *folder : folders) {
    if (folder == nullptr) continue;
    gchar *path = g_build_filename(folder, "jpegthumb.XXXXXX", nullptr);
    const int fd = g_mkstemp(path);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    g_free(path);
  }
  return nullptr;
}

bool ascii_equals(const Entry &e, const gchar *expected) {
  // The program's block keeps every value at an offset, even one short enough to sit in the entry
  // (a size text such as "5"), so the value is read where the writer put it.
  const guint32 offset = e.u32(e.field);
  if (e.count < 1 || !e.tiff.has(offset, e.count)) return false;
  const guint8 *value = e.tiff.data + offset;
  // The value ends with its zero byte; the text before it must be exactly the expected one.
  if (value[e.count - 1] != 0) return false;
  const gsize n = e.count - 1;
  return strlen(expected) == n && memcmp(value, expected, n) == 0;
}

// head holds the file's first bytes (at least its header segments); file_size is the whole file's.
void find_thumbnail(Bytes head, guint64 file_size, bool with_mpf, MorvekVfsJpegThumbSearch *search) {
  *search = MorvekVfsJpegThumbSearch{};
  search->orientation = 1;
  walk_segments(head, kMarkerApp1, [&](const guint8 *payload, gsize length, gsize offset) {
    return walk_tiff(payload, length, offset,
                     [&](const Entry &e, bool mpf) { return mpf || note_entry(e, false, search, file_size); });
  });
  if (with_mpf) {
    walk_segments(head, kMarkerApp2, [&](const guint8 *payload, gsize length, gsize offset) {
      bool found = false;
      walk_tiff(payload, length, offset, [&](const Entry &e, bool mpf) {
        if (!mpf) return true;
        return !(found = !note_entry(e, true, search, file_size));
      });
      return !found;
    });
  }
  if (search->orientation < 1 || search->orientation > 8) search->orientation = 1;
  if (search->compression == 6 &&
      (search->data_start > file_size || search->data_length > file_size - search->data_start)) {
    search->compression = 0;
    search->data_start = search->data_length = 0;
  }
}

bool span_is_usable(const MorvekVfsJpegThumbSearch *search) {
  return search->compression == 6 && search->data_length >= 2 && search->data_length <= kMaxEmbeddedBytes;
}

// Where the embedded JPEG begins in its recorded data: its FF D8 within the first 1024 bytes.
bool find_jpeg_start(const guint8 *image, gsize n, gsize *skip) {
  const gsize limit = std::min<gsize>(n - 1, 1024);
  for (gsize i = 0; i < limit; i++) {
    if (image[i] == 0xFF && image[i + 1] == 0xD8) {
      *skip = i;
      return true;
    }
  }
  return false;
}

MorvekVfsJpegSpanHook before_span_read;

}  // namespace

void _morvek_vfs_jpeg_set_before_span_read(MorvekVfsJpegSpanHook hook) { before_span_read = hook; }

void _morvek_vfs_jpeg_find_thumbnail(const guint8 *data, gsize size, gboolean with_mpf,
                                     MorvekVfsJpegThumbSearch *search) {
  find_thumbnail(Bytes{data, size}, size, with_mpf, search);
}

gboolean _morvek_vfs_jpeg_embedded_span(const guint8 *data, gsize size, const MorvekVfsJpegThumbSearch *search,
                                        gsize *start, gsize *length) {
  const Bytes b{data, size};
  if (!span_is_usable(search) || !b.has(search->data_start, search->data_length)) return FALSE;
  const gsize n = static_cast<gsize>(search->data_length);
  gsize skip = 0;
  if (!find_jpeg_start(data + search->data_start, n, &skip)) return FALSE;
  *start = static_cast<gsize>(search->data_start) + skip;
  *length = n - skip;
  return TRUE;
}

namespace {

// Counts SOS segments over bytes handed in by next() (which answers -1 at the end), the way a
// decoder looks for markers: FF bytes are searched for, inside and between segments alike (a
// decoder skips stray bytes too); FF 00 and the restart markers belong to entropy-coded data;
// every other marker's segment is skipped by its length.
template <typename Next>
gint count_scans(Next next, gint limit) {
  if (next() != 0xFF || next() != 0xD8) return -1;
  gint scans = 0;
  for (;;) {
    int c = next();
    while (c >= 0 && c != 0xFF) c = next();
    while (c == 0xFF) c = next();
    if (c < 0 || c == 0xD9) return scans;
    if (c == 0x00 || c == 0x01 || (c >= 0xD0 && c <= 0xD8)) continue;
    const int high = next(), low = next();
    if (high < 0 || low < 0) return scans;
    if (c == kMarkerSos && ++scans > limit) return scans;
    for (int left = ((high << 8) | low) - 2; left > 0; left--)
      if (next() < 0) return scans;
  }
}

}  // namespace

gint _morvek_vfs_jpeg_count_scans_data(const guint8 *data, gsize size, gint limit) {
  gsize at = 0;
  return count_scans([&]() -> int { return at < size ? data[at++] : -1; }, limit);
}

gint morvek_vfs_jpeg_count_scans(const gchar *path, gint limit) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, -1);
  const int fd = g_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat sb {};
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(fd);
    return -1;
  }
  std::vector<guint8> buffer(64 << 10);
  gsize at = 0, have = 0;
  const gint scans = count_scans(
      [&]() -> int {
        if (at == have) {
          ssize_t n;
          while ((n = read(fd, buffer.data(), buffer.size())) < 0 && errno == EINTR) {
          }
          if (n <= 0) return -1;
          at = 0;
          have = static_cast<gsize>(n);
        }
        return buffer[at++];
      },
      limit);
  close(fd);
  return scans;
}

GdkPixbuf *morvek_vfs_jpeg_apply_orientation(GdkPixbuf *pixbuf, gint orientation) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (pixbuf), nullptr);
  // clang-format on
  struct Step {
    GdkPixbufRotation rotation;
    bool flip;
  };
  static constexpr Step steps[9] = {
      {GDK_PIXBUF_ROTATE_NONE, false},
      {GDK_PIXBUF_ROTATE_NONE, false},
      {GDK_PIXBUF_ROTATE_NONE, true},
      {GDK_PIXBUF_ROTATE_UPSIDEDOWN, false},
      {GDK_PIXBUF_ROTATE_UPSIDEDOWN, true},
      {GDK_PIXBUF_ROTATE_CLOCKWISE, true},
      {GDK_PIXBUF_ROTATE_CLOCKWISE, false},
      {GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE, true},
      {GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE, false},
  };
  const Step &step = steps[orientation >= 1 && orientation <= 8 ? orientation : 1];
  GdkPixbuf *rotated = gdk_pixbuf_rotate_simple(pixbuf, step.rotation);
  if (rotated == nullptr || !step.flip) return rotated;
  GdkPixbuf *flipped = gdk_pixbuf_flip(rotated, TRUE);
  g_object_unref(rotated);
  return flipped;
}

guint8 *_morvek_vfs_jpeg_build_block(const gchar *uri, const gchar *size_text, const gchar *mtime_text, gsize *length) {
  const gchar *values[3] = {uri, size_text, mtime_text};
  gsize strings = 0;
  for (const gchar *v : values) strings += strlen(v) + 1;
  const gsize segment_length = 2 + 6 + 8 + 2 + 36 + strings;
  if (segment_length > 0xFFFF) return nullptr;
  std::vector<guint8> out;
  out.reserve(segment_length + 2);
  auto put16le = [&](guint32 v) { out.insert(out.end(), {guint8(v), guint8(v >> 8)}); };
  auto put32le = [&](guint32 v) {
    out.insert(out.end(), {guint8(v), guint8(v >> 8), guint8(v >> 16), guint8(v >> 24)});
  };
  out.insert(out.end(), {0xFF, kMarkerApp1, guint8(segment_length >> 8), guint8(segment_length)});
  out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00});
  put32le(8);
  put16le(3);
  guint32 offset = 8 + 2 + 36;
  for (int i = 0; i < 3; i++) {
    const guint32 count = static_cast<guint32>(strlen(values[i]) + 1);
    put16le(0xA001 + i);
    put16le(2);
    put32le(count);
    put32le(offset);
    offset += count;
  }
  for (const gchar *v : values) out.insert(out.end(), v, v + strlen(v) + 1);
  *length = out.size();
  return static_cast<guint8 *>(g_memdup2(out.data(), out.size()));
}

gssize _morvek_vfs_jpeg_find_insert_offset(const guint8 *data, gsize size) {
  const Bytes b{data, size};
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return -1;
  gsize pos = 2;
  while (pos < size) {
    gsize marker_at = pos;
    while (pos < size && data[pos] == 0xFF) pos++;
    if (pos >= size || pos == marker_at) return -1;
    const guint8 m = data[pos];
    if (m == kMarkerDqt) return static_cast<gssize>(marker_at);
    if (m == kMarkerSos || m == 0xD9 || !b.has(pos + 1, 2)) return -1;
    const guint16 length = be16(data + pos + 1);
    if (length < 2 || !b.has(pos + 1, length)) return -1;
    pos += 1 + length;
  }
  return -1;
}

gboolean morvek_vfs_jpeg_insert_thumb_metadata(const gchar *path, const gchar *uri, const gchar *size_text,
                                               const gchar *mtime_text) {
  MK_RETURN_VAL_IF_FAIL(path != NULL && uri != NULL && size_text != NULL && mtime_text != NULL, FALSE);
  gchar *contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &contents, &size, nullptr)) return FALSE;
  GCharPtr owned(contents);
  const gssize at = _morvek_vfs_jpeg_find_insert_offset(reinterpret_cast<const guint8 *>(contents), size);
  if (at < 0) return FALSE;
  gsize block_length = 0;
  std::unique_ptr<guint8, morvek::GFreeDeleter> block(
      _morvek_vfs_jpeg_build_block(uri, size_text, mtime_text, &block_length));
  if (!block) return FALSE;
  // The file only grows, so writing the new whole over the old leaves nothing stale behind.
  const int fd = g_open(path, O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  const auto *bytes = reinterpret_cast<const guint8 *>(contents);
  bool ok = write_all(fd, bytes, static_cast<gsize>(at)) && write_all(fd, block.get(), block_length) &&
            write_all(fd, bytes + at, size - static_cast<gsize>(at));
  if (close(fd) != 0) ok = false;
  return ok;
}

gboolean _morvek_vfs_jpeg_check_thumb_metadata_data(const guint8 *data, gsize size, const gchar *uri,
                                                    const gchar *size_text, const gchar *mtime_text) {
  const gchar *expected[3] = {uri, size_text, mtime_text};
  bool valid = true;
  walk_segments(Bytes{data, size}, kMarkerApp1, [&](const guint8 *payload, gsize length, gsize offset) {
    // Foreign blocks (an embedded image's own Exif data) are passed over; the program's own block
    // holds the three ASCII entries 0xA001..0xA003.
    bool seen[3] = {false, false, false};
    bool match[3] = {false, false, false};
    walk_tiff(payload, length, offset, [&](const Entry &e, bool mpf) {
      if (mpf || e.type != 2 || e.tag < 0xA001 || e.tag > 0xA003) return true;
      const int i = e.tag - 0xA001;
      if (!seen[i]) {
        seen[i] = true;
        match[i] = ascii_equals(e, expected[i]);
      }
      return true;
    });
    if (!seen[0]) return true;
    valid = match[0] && match[1] && match[2] && seen[1] && seen[2];
    return false;
  });
  return valid;
}

gboolean morvek_vfs_jpeg_check_thumb_metadata(const gchar *path, const MorvekVfsJpegMetaInfo *jmi) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(jmi != NULL, FALSE);
  const Source thumbnail(path);
  if (!thumbnail.ok()) return TRUE;
  const Bytes b = thumbnail.bytes();
  return _morvek_vfs_jpeg_check_thumb_metadata_data(b.data, b.size, jmi->uri, jmi->size_text, jmi->mtime_text);
}

gboolean _morvek_vfs_jpeg_read_image_metadata_data(const guint8 *data, gsize size, MorvekVfsImageMetadata *meta,
                                                   gboolean report) {
  *meta = MorvekVfsImageMetadata{};
  const Bytes b{data, size};
  walk_segments(b, kMarkerSof0, [&](const guint8 *p, gsize length, gsize) {
    if (length > 9) {
      meta->bits_per_sample = p[0];
      meta->height = be16(p + 1);
      meta->width = be16(p + 3);
      meta->components = p[5];
    }
    return true;
  });
  // A photograph names its sizes two or four times (the image and its preview); a crafted one
  // can repeat them a million times over its header segments, and every line would go to the
  // session's log each time the file is thumbnailed (26 MB for a 15 MB file).
  int reports_left = 8;
  walk_segments(b, kMarkerApp1, [&](const guint8 *payload, gsize length, gsize offset) {
    walk_tiff(payload, length, offset, [&](const Entry &e, bool mpf) {
      guint32 v;
      if (mpf) return true;
      if ((e.tag == 0x0100 || e.tag == 0x0101) && e.first_uint(&v)) {
        const gint32 value = static_cast<gint32>(std::min<guint32>(v, G_MAXINT32));
        (e.tag == 0x0100 ? meta->width : meta->height) = value;
        if (report && reports_left > 0) {
          reports_left--;
          fprintf(stderr, "[dimension %03X %d]\n", e.tag, value);
        }
      } else if (e.tag == 0x0115 && e.first_short(&v)) {
        meta->components = static_cast<gint32>(v);
      } else if (e.tag == 0x0102 && e.first_short(&v)) {
        meta->bits_per_sample = static_cast<gint32>(v);
      }
      return true;
    });
    return true;
  });
  if (meta->components == 0) meta->components = 3;
  if (meta->bits_per_sample == 0) meta->bits_per_sample = 8;
  return meta->width > 0 && meta->height > 0;
}

gboolean morvek_vfs_jpeg_read_image_metadata(const gchar *source, gpointer buffer, gsize buffer_size) {
  MK_RETURN_VAL_IF_FAIL(source != NULL, FALSE);
  if (buffer != nullptr) memset(buffer, 0, buffer_size);
  const Source photo(source);
  MorvekVfsImageMetadata meta{};
  gboolean found = FALSE;
  if (photo.ok())
    found = _morvek_vfs_jpeg_read_image_metadata_data(photo.bytes().data, photo.bytes().size, &meta, TRUE);
  else
    _morvek_vfs_jpeg_read_image_metadata_data(nullptr, 0, &meta, FALSE);
  if (buffer != nullptr) memcpy(buffer, &meta, std::min(buffer_size, sizeof meta));
  return found;
}

gboolean morvek_vfs_thumb_store_thumbnail_at_size(gint width, gint height, GdkPixbuf *pixbuf, MorvekVfsInfo *info,
                                                  const gchar *target) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (pixbuf), FALSE);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(info != NULL, FALSE);
  if (target == nullptr) return FALSE;
  morvek::RefPtr<GdkPixbuf> stored(pixbuf);
  if (ratio_to(pixbuf, width, height) >= kNear)
    stored = morvek::RefPtr<GdkPixbuf>::adopt(morvek_vfs_gdk_pixbuf_scale_ratio(pixbuf, width, height));
  if (!stored) return FALSE;
  return morvek_vfs_thumb_factory_store_thumbnail_at(width, height, stored.get(), info, target, nullptr);
}

gboolean morvek_vfs_jpeg_save_thumbnail(GdkPixbuf *pixbuf, const gchar *path, GError **error, const gchar *uri,
                                        const gchar *size_text, const gchar *mtime_text) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (pixbuf), FALSE);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(path != NULL && uri != NULL && size_text != NULL && mtime_text != NULL, FALSE);
  morvek::RefPtr<GdkPixbuf> opaque(pixbuf);
  // JPEG has no alpha channel.
  if (gdk_pixbuf_get_has_alpha(pixbuf)) {
    opaque = morvek::RefPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)));
    if (!opaque) {
      g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, g_strerror(ENOMEM));
      return FALSE;
    }
    gdk_pixbuf_fill(opaque.get(), 0xffffffff);
    gdk_pixbuf_composite(pixbuf, opaque.get(), 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), 0, 0,
                         1, 1, GDK_INTERP_NEAREST, 255);
  }
  if (!gdk_pixbuf_save(opaque.get(), path, "jpeg", error, nullptr)) return FALSE;
  if (!morvek_vfs_jpeg_insert_thumb_metadata(path, uri, size_text, mtime_text)) {
    g_unlink(path);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Failed to insert the thumbnail keys into \"%s\"", path);
    return FALSE;
  }
  return TRUE;
}

GdkPixbuf *morvek_vfs_store_thumbnail_at_optimal_size(GdkPixbuf *pixbuf, MorvekVfsJpegMetaInfo *jmi,
                                                      const gchar *offered_jpeg, const gchar *target, gint wanted_width,
                                                      gint wanted_height, gint *jpeg_pending) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(pixbuf == NULL || GDK_IS_PIXBUF (pixbuf), nullptr);
  // clang-format on
  MK_RETURN_VAL_IF_FAIL(jmi != NULL, nullptr);
  if (!(wanted_width > 0 && wanted_height > 0 && wanted_width <= 8192 && wanted_height <= 8192)) {
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__,
                             "wanted_isize.width > 0 && wanted_isize.height > 0 && wanted_isize.width <= 8192 && "
                             "wanted_isize.height <= 8192");
    return nullptr;
  }
  auto drop_offered = [&] {
    if (offered_jpeg != nullptr) g_unlink(offered_jpeg);
    offered_jpeg = nullptr;
  };
  // Moves the offered file, with its keys inserted, to `where`.
  auto place_offered = [&](const gchar *where) -> bool {
    if (offered_jpeg == nullptr || where == nullptr) return false;
    if (!morvek_vfs_jpeg_insert_thumb_metadata(offered_jpeg, jmi->uri, jmi->size_text, jmi->mtime_text)) return false;
    if (strcmp(offered_jpeg, where) != 0 && g_rename(offered_jpeg, where) != 0) return false;
    offered_jpeg = nullptr;
    return true;
  };
  if (pixbuf == nullptr) {
    drop_offered();
    return nullptr;
  }
  const double r = ratio_to(pixbuf, wanted_width, wanted_height);
  if (r >= 1 / kNear && r <= kNear) {
    if (place_offered(target)) {
      if (jpeg_pending != nullptr) *jpeg_pending = 0;
      return GDK_PIXBUF(g_object_ref(pixbuf));
    }
    drop_offered();
    if (morvek_vfs_thumb_store_thumbnail_at_size(wanted_width, wanted_height, pixbuf, jmi->info, target) &&
        jpeg_pending != nullptr)
      *jpeg_pending = 0;
    return GDK_PIXBUF(g_object_ref(pixbuf));
  }

  // Far from the wanted size: the image still serves the largest size class it covers.
  for (int i = 2; i >= 0; i--) {
    const OptimalSize &o = kOptimalSizes[i];
    const double ri = ratio_to(pixbuf, o.width, o.height);
    if (ri < 1 / kNear) continue;
    GCharPtr path(morvek_vfs_get_thumb_path(o.width, o.height, FALSE, FALSE, jmi->info, nullptr));
    if (!path) break;
    // The wanted size's own folder gets the fitted image below; storing there twice is wasted.
    GCharPtr class_folder(_morvek_vfs_thumb_size_folder(o.width, o.height));
    GCharPtr wanted_folder(_morvek_vfs_thumb_size_folder(wanted_width, wanted_height));
    if (strcmp(class_folder.get(), wanted_folder.get()) == 0 && r > 1 / kNear) break;
    if (!(ri < kNear && place_offered(path.get()))) {
      drop_offered();
      // Through a temporary file renamed over the place, like every other thumbnail: whatever
      // sits at the place (a link planted there, say) is replaced, never written through.
      morvek::RefPtr<GdkPixbuf> stored(pixbuf);
      if (ri >= kNear)
        stored = morvek::RefPtr<GdkPixbuf>::adopt(morvek_vfs_gdk_pixbuf_scale_ratio(pixbuf, o.width, o.height));
      if (stored)
        morvek_vfs_thumb_factory_store_thumbnail_at(o.width, o.height, stored.get(), jmi->info, nullptr, nullptr);
    }
    break;
  }
  drop_offered();

  if (r > 1 / kNear) {
    morvek::RefPtr<GdkPixbuf> fitted(pixbuf);
    if (r >= kNear)
      fitted = morvek::RefPtr<GdkPixbuf>::adopt(morvek_vfs_gdk_pixbuf_scale_ratio(pixbuf, wanted_width, wanted_height));
    if (!fitted) return nullptr;
    if (morvek_vfs_thumb_store_thumbnail_at_size(wanted_width, wanted_height, fitted.get(), jmi->info, target) &&
        jpeg_pending != nullptr)
      *jpeg_pending = 0;
    return fitted.release();
  }
  // Much smaller than wanted: the command road decodes the photograph for this size.
  return nullptr;
}

GdkPixbuf *morvek_vfs_jpeg_generate_thumbnail(const gchar *source, gint wanted_width, gint wanted_height,
                                              gboolean commands_allowed, MorvekVfsJpegMetaInfo *jmi) {
  MK_RETURN_VAL_IF_FAIL(source != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(jmi != NULL, nullptr);
  if (wanted_width <= 0 || wanted_height <= 0 || wanted_width > 8192 || wanted_height > 8192) return nullptr;
  MorvekVfsJpegThumbSearch search;
  // The embedded image, read while the photograph is open.
  std::vector<guint8> span;
  {
    const Source photo(source);
    if (!photo.ok()) return nullptr;
    find_thumbnail(photo.bytes(), photo.file_size, wanted_width > 200 || wanted_height > 150, &search);
    if (commands_allowed) {
      if (!span_is_usable(&search)) return nullptr;
      if (before_span_read != nullptr) before_span_read(source);
      span.resize(static_cast<gsize>(search.data_length));
      if (!photo.read_at(search.data_start, span.size(), span.data())) return nullptr;
    }
  }
  gint pending = 1;
  GdkPixbuf *result = nullptr;

  if (!commands_allowed) {
    // Decoded at the wanted size (the decoder scales while it reads), turned upright afterwards.
    const bool turned = search.orientation >= 5;
    GdkPixbuf *loaded = gdk_pixbuf_new_from_file_at_size(source, turned ? wanted_height : wanted_width,
                                                         turned ? wanted_width : wanted_height, nullptr);
    if (loaded == nullptr) return nullptr;
    GdkPixbuf *upright = morvek_vfs_jpeg_apply_orientation(loaded, search.orientation);
    g_object_unref(loaded);
    result = morvek_vfs_store_thumbnail_at_optimal_size(upright, jmi, nullptr, jmi->output_path, wanted_width,
                                                        wanted_height, &pending);
    if (upright != nullptr) g_object_unref(upright);
  } else {
    gsize skip = 0;
    if (!find_jpeg_start(span.data(), span.size(), &skip)) return nullptr;
    if (!is_sequential_huffman(Bytes{span.data() + skip, span.size() - skip})) return nullptr;
    GCharPtr written(jmi->output_path != nullptr ? g_strdup(jmi->output_path) : make_scratch_file());
    if (!written) return nullptr;
    const int fd = g_open(written.get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write_all(fd, span.data() + skip, span.size() - skip);
    if (fd >= 0 && close(fd) != 0) ok = false;
    std::vector<guint8>().swap(span);
    gint declared_width = 0, declared_height = 0;
    ok = ok && gdk_pixbuf_get_file_info(written.get(), &declared_width, &declared_height) != nullptr &&
         declared_width > 0 && declared_height > 0 &&
         gint64(declared_width) * gint64(declared_height) <= kMaxEmbeddedPixels;
    GdkPixbuf *loaded = ok ? gdk_pixbuf_new_from_file(written.get(), nullptr) : nullptr;
    if (loaded == nullptr) {
      g_unlink(written.get());
      return nullptr;
    }
    GdkPixbuf *upright = morvek_vfs_jpeg_apply_orientation(loaded, search.orientation);
    g_object_unref(loaded);
    // A rotated image must be encoded again; an upright one is reused byte for byte.
    const bool offer = search.orientation == 1;
    result = morvek_vfs_store_thumbnail_at_optimal_size(upright, jmi, offer ? written.get() : nullptr, jmi->output_path,
                                                        wanted_width, wanted_height, &pending);
    if (upright != nullptr) g_object_unref(upright);
    if (!offer && (jmi->output_path == nullptr || strcmp(written.get(), jmi->output_path) != 0 || pending != 0))
      g_unlink(written.get());
  }
  if (pending == 0 && result != nullptr) {
    g_free(jmi->output_path);
    jmi->output_path = nullptr;
  }
  return result;
}
