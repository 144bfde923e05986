/*
 * Checks the descriptor it has opened, not the path, so the type and size tested belong to the
 * file then read.
 */
#include "util/file-contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morvek {

int read_bounded_file(const gchar *path, gsize limit, std::string &contents) {
  contents.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st;
  int serrno = 0;
  if (fstat(fd, &st) != 0)
    serrno = errno;
  else if (!S_ISREG(st.st_mode))
    serrno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (gsize(st.st_size) > limit)
    serrno = EFBIG;
  if (serrno == 0) {
    // One byte more than the file holds, so that the read that finds its end is the last.
    contents.resize(std::min(gsize(st.st_size), limit) + 1);
    gsize done = 0;
    for (;;) {
      if (done == contents.size()) {
        // With limit 100, a buffer filled to 101 bytes proves the file too large.
        if (contents.size() > limit) {
          serrno = EFBIG;
          break;
        }
        // A 10-byte file that grows gets room for 11, 22, then 44 bytes, up to limit + 1.
        contents.resize(std::min(contents.size() * 2, limit + 1));
      }
      const ssize_t n = read(fd, contents.data() + done, contents.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        serrno = errno;
        break;
      }
      if (n == 0) break;
      done += gsize(n);
    }
    // Cuts the spare room, or after an error the partial data, so failure leaves contents empty.
    contents.resize(serrno == 0 ? done : 0);
  }
  close(fd);
  return serrno;
}

}  // namespace morvek
