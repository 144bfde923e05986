// The image and font thumbnailers: two internal commands that the thumbnail factory runs in a
// process of their own ("quembrit-vfs-pixbuf-thumbnailer-1", "quembrit-vfs-font-thumbnailer-1"),
// so that a crashing image or font decoder cannot take the file manager with it.
#pragma once

#include <glib.h>

G_BEGIN_DECLS

// Arguments: width, input file, output file and, optionally, height. Exit status 0 or 1.
int morvek_vfs_pixbuf_thumbnailer_main(int argc, char **argv);
// Options -i input, -o output, -s size. Exit status 0 or 1.
int morvek_vfs_font_thumbnailer_main(int argc, char **argv);

// Start-up: puts both bodies into the internal-command table.
void morvek_vfs_thumbnailers_register(void);

// Internal: FreeType's own text for an error code, "unknown" for a code it does not define.
const gchar *_morvek_vfs_freetype_error_text(int code);

G_END_DECLS
