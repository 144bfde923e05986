// Shared pieces of the builtin renamers' tests: the plug-in brought up through the provider
// factory as the program does, renamers made from a table of property texts, a file info of our
// own around a real file's info, and helpers to run, save and load renamers.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "extensions/file-info.h"
#include "extensions/renamer-provider.h"
#include "extensions/renamer.h"
#include "tests/common/renamer-settings.h"

namespace morvek::sbr_test {

using Props = std::vector<std::pair<std::string, std::string>>;
using Settings = test::RenamerSettings;

// Registers the plug-in with the factory (once) and returns its provider, a new reference. Fails
// the test when the factory does not list exactly this one renamer provider.
MorvekxRenamerProvider *provider();

// A new, sunk renamer of the type registered under type_name, with each property set from its
// text form ("TRUE", "7", "MORVEK_SBR_OFFSET_MODE_RIGHT", ...). The caller unrefs it.
MorvekxRenamer *make(const char *type_name, const Props &props = {});
// Sets each property from its text form.
void set(MorvekxRenamer *renamer, const Props &props);

// A file info of our own (the browser's file object is another part's). With a path, its VFS
// info is read from that file; without, it has none. The caller unrefs it.
MorvekxFileInfo *file_new(const char *path = nullptr);

// The renamer's new text, or "<NULL>" when it refused the arguments.
std::string process(MorvekxRenamer *renamer, const std::string &text, guint idx = 0, MorvekxFileInfo *file = nullptr);

Settings save(MorvekxRenamer *renamer);
void load(MorvekxRenamer *renamer, const Settings &settings);

// Every descendant widget of the given type, in reading order (boxes in packing order, tables row
// by row).
std::vector<GtkWidget *> find_all(GtkWidget *root, GType type);
// Whether the widget is painted as holding an invalid setting.
bool painted_invalid(GtkWidget *widget);

}  // namespace morvek::sbr_test
