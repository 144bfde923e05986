// Reading a small file whole that anyone may have put in its place: launchers in any folder
// shown, the user's settings. A sparse file of gigabytes would be read whole, and a named pipe or
// a device would hold the reader up for good.
#pragma once

#include <glib.h>

#include <string>

namespace morvek {

// Reads the file at path into contents when it is a regular file of at most limit bytes, reading
// no further than that if it grows meanwhile; it is opened without waiting for a writer. 0, or
// the error number: EINVAL for anything that is no regular file (EISDIR for a folder), EFBIG for
// one too large.
int read_bounded_file(const gchar *path, gsize limit, std::string &contents);

}  // namespace morvek
