// Reference traits and list deleters for the file system's own counted records, so that RefPtr
// and unique_ptr hold paths, infos and MIME infos as they hold GObjects.
#pragma once

#include <memory>

#include "util/ref-ptr.h"
#include "vfs/info.h"
#include "vfs/mime-info.h"
#include "vfs/path.h"

namespace morvek {

template <>
struct RefTraits<MorvekVfsPath> {
  static void ref(MorvekVfsPath *p) { morvek_vfs_path_ref(p); }
  static void unref(MorvekVfsPath *p) { morvek_vfs_path_unref(p); }
};

template <>
struct RefTraits<MorvekVfsInfo> {
  static void ref(MorvekVfsInfo *p) { morvek_vfs_info_ref(p); }
  static void unref(MorvekVfsInfo *p) { morvek_vfs_info_unref(p); }
};

template <>
struct RefTraits<MorvekVfsMimeInfo> {
  static void ref(MorvekVfsMimeInfo *p) { morvek_vfs_mime_info_ref(p); }
  static void unref(MorvekVfsMimeInfo *p) { morvek_vfs_mime_info_unref(p); }
};

using PathPtr = RefPtr<MorvekVfsPath>;
using InfoPtr = RefPtr<MorvekVfsInfo>;
using MimeInfoPtr = RefPtr<MorvekVfsMimeInfo>;

struct PathListDeleter {
  void operator()(GList *l) const { morvek_vfs_path_list_free(l); }
};
struct InfoListDeleter {
  void operator()(GList *l) const { morvek_vfs_info_list_free(l); }
};

using PathListPtr = std::unique_ptr<GList, PathListDeleter>;
using InfoListPtr = std::unique_ptr<GList, InfoListDeleter>;

}  // namespace morvek
