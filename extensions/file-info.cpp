/*
 * Dispatches calls on a file to whichever object implements the interface, and carries the two
 * signals by which a file announces changes. A wrapper checks its arguments, then calls through
 * the instance's interface table without testing the slot, so an implementation has to fill every
 * getter. The signals are registered when the interface is set up, and their ids stay in one array
 * that the two emitters read. The list functions at the end supply copy and free for the boxed
 * list type, on the rule of one reference per element.
 */
#include "extensions/file-info.h"

#include "util/check.h"

namespace {

// LAST_SIGNAL is the size of the id array, so a new signal goes before it.
enum { CHANGED, RENAMED, LAST_SIGNAL };
guint file_info_signals[LAST_SIGNAL];

}  // namespace

G_DEFINE_INTERFACE(MorvekxFileInfo, morvekx_file_info, G_TYPE_OBJECT)

static void morvekx_file_info_default_init(MorvekxFileInfoInterface *iface) {
  // G_SIGNAL_RUN_FIRST makes the implementation's own "changed" slot run before handlers connected
  // in the ordinary way. The struct offset finds that slot in each implementation's table, and
  // GObject skips it when it is empty, so unlike the getters it is optional.
  file_info_signals[CHANGED] = g_signal_new("changed", G_TYPE_FROM_INTERFACE(iface), G_SIGNAL_RUN_FIRST,
                                            G_STRUCT_OFFSET(MorvekxFileInfoInterface, changed), nullptr, nullptr,
                                            g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  file_info_signals[RENAMED] = g_signal_new("renamed", G_TYPE_FROM_INTERFACE(iface), G_SIGNAL_RUN_FIRST,
                                            G_STRUCT_OFFSET(MorvekxFileInfoInterface, renamed), nullptr, nullptr,
                                            g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

// clang-format off
// The expressions are written as the critical messages must name them.
gchar *morvekx_file_info_get_name(MorvekxFileInfo *file_info) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), NULL);
  // The string passes through untouched, so the caller gets the implementation's own allocation
  // and frees it.
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->get_name(file_info);
}

gchar *morvekx_file_info_get_uri(MorvekxFileInfo *file_info) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), NULL);
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->get_uri(file_info);
}

gchar *morvekx_file_info_get_parent_uri(MorvekxFileInfo *file_info) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), NULL);
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->get_parent_uri(file_info);
}

gchar *morvekx_file_info_get_uri_scheme(MorvekxFileInfo *file_info) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), NULL);
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->get_uri_scheme(file_info);
}

gchar *morvekx_file_info_get_mime_type(MorvekxFileInfo *file_info) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), NULL);
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->get_mime_type(file_info);
}

gboolean morvekx_file_info_has_mime_type(MorvekxFileInfo *file_info, const gchar *mime_type) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), FALSE);
  // A NULL type is answered with FALSE here, so implementations can compare the string without
  // testing it.
  MK_RETURN_VAL_IF_FAIL(mime_type != NULL, FALSE);
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->has_mime_type(file_info, mime_type);
}

gboolean morvekx_file_info_is_directory(MorvekxFileInfo *file_info) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), FALSE);
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->is_directory(file_info);
}

MorvekVfsInfo *morvekx_file_info_get_vfs_info(MorvekxFileInfo *file_info) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info), NULL);
  return MORVEKX_FILE_INFO_GET_IFACE(file_info)->get_vfs_info(file_info);
}

void morvekx_file_info_changed(MorvekxFileInfo *file_info) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info));
  // Emission is synchronous: the handlers have run by the time this returns. The 0 means that the
  // signal carries no detail.
  g_signal_emit(file_info, file_info_signals[CHANGED], 0);
}

void morvekx_file_info_renamed(MorvekxFileInfo *file_info) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_FILE_INFO (file_info));
  g_signal_emit(file_info, file_info_signals[RENAMED], 0);
}
// clang-format on

G_DEFINE_BOXED_TYPE(MorvekxFileInfoList, morvekx_file_info_list, morvekx_file_info_list_copy,
                    morvekx_file_info_list_free)

GList *morvekx_file_info_list_copy(GList *file_info_list) {
  // Built backwards by prepending, so that every element is visited once and no append walks.
  GList *copy = nullptr;
  // For A, B, C the walk prepends C, then B, then A, which restores the order. An empty list has
  // no last element, so the loop is skipped and the copy is NULL, itself the empty list.
  for (GList *lp = g_list_last(file_info_list); lp != nullptr; lp = lp->prev)
    copy = g_list_prepend(copy, g_object_ref(lp->data));
  return copy;
}

// Only for lists whose elements each own a reference, such as those from the copy function; a list
// of borrowed objects would lose references it never took. NULL is accepted.
void morvekx_file_info_list_free(GList *file_info_list) { g_list_free_full(file_info_list, g_object_unref); }
