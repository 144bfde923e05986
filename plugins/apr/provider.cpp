#include "plugins/apr/provider.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "extensions/plugin-types.h"
#include "extensions/file-info.h"
#include "plugins/apr/desktop-page.h"
#include "plugins/apr/image-page.h"
#include "util/ref-ptr.h"

namespace {

GType provider_type;

// Whether the file has a MIME type (or a parent type) that the image-loading library can read,
// in the library's order of formats and of each format's types.
bool is_readable_image(MorvekxFileInfo *file) {
  GSList *formats = gdk_pixbuf_get_formats();
  bool found = false;
  for (GSList *lp = formats; lp != nullptr && !found; lp = lp->next) {
    morvek::GStrvPtr mime_types(gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat *>(lp->data)));
    for (gchar **mt = mime_types.get(); mt != nullptr && *mt != nullptr && !found; ++mt)
      found = morvekx_file_info_has_mime_type(file, *mt);
  }
  g_slist_free(formats);
  return found;
}

// Pages only for a single local file: a launcher page for a desktop entry, else an image page for
// an image. The pages are handed out floating, as the properties dialog adds them to its notebook.
GList *provider_get_pages(MorvekxPropertyPageProvider *, GList *files) {
  if (files == nullptr || files->next != nullptr) return nullptr;
  MorvekxFileInfo *file = MORVEKX_FILE_INFO(files->data);
  morvek::GCharPtr scheme(morvekx_file_info_get_uri_scheme(file));
  if (!scheme || strcmp(scheme.get(), "file") != 0) return nullptr;

  GType page_type = G_TYPE_INVALID;
  if (morvekx_file_info_has_mime_type(file, "application/x-desktop"))
    page_type = MORVEK_APR_TYPE_DESKTOP_PAGE;
  else if (is_readable_image(file))
    page_type = MORVEK_APR_TYPE_IMAGE_PAGE;
  if (page_type == G_TYPE_INVALID) return nullptr;
  return g_list_prepend(nullptr, g_object_new(page_type, "file", file, nullptr));
}

void property_page_provider_init(gpointer iface, gpointer) {
  static_cast<MorvekxPropertyPageProviderInterface *>(iface)->get_pages = provider_get_pages;
}

}  // namespace

GType morvek_apr_provider_get_type(void) { return provider_type; }

void morvek_apr_provider_register_type(MorvekxProviderPlugin *plugin) {
  static const GInterfaceInfo property_page_provider_info = {property_page_provider_init, nullptr, nullptr};
  provider_type =
      morvekx::register_plugin_class(plugin, G_TYPE_OBJECT, "MorvekAprProvider", sizeof(MorvekAprProviderClass),
                                     nullptr, sizeof(MorvekAprProvider), nullptr);
  morvekx_provider_plugin_add_interface(plugin, provider_type, MORVEKX_TYPE_PROPERTY_PAGE_PROVIDER,
                                        &property_page_provider_info);
}
