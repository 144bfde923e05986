// File systems and special files that the file system tests build for themselves.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/common/test-env.h"

namespace morvek::test {

// A file system mounted on a folder for the life of the object; mounted() is false where this
// machine cannot mount (no privilege, no loop device), and the test then skips.
class Mounted {
 public:
  Mounted(const Mounted &) = delete;
  Mounted &operator=(const Mounted &) = delete;
  ~Mounted() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 protected:
  explicit Mounted(const std::string &dir) : dir_(dir) { mkdir(dir.c_str(), 0755); }
  std::string dir_;
  bool mounted_ = false;
};

// A tmpfs of the given size ("1M").
class Tmpfs : public Mounted {
 public:
  Tmpfs(const std::string &dir, const std::string &size) : Mounted(dir) {
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
};

// A small ext4 file system in an image file.
class ExtImage : public Mounted {
 public:
  ExtImage(const std::string &image, const std::string &dir, const std::string &size) : Mounted(dir) {
    mounted_ = run_command({"truncate", "-s", size, image}).status == 0 &&
               run_command({"mkfs.ext4", "-q", "-F", image}).status == 0 &&
               run_command({"mount", "-o", "loop", image, dir}).status == 0;
  }
};

// A UNIX socket at path.
inline void make_socket(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  close(fd);
}

}  // namespace morvek::test
