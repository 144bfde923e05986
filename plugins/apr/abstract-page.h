// MorvekAprAbstractPage: the base of the advanced properties pages. A property page that follows
// one file and re-announces every change of it as "file-changed", so that a page only has to
// implement its file_changed slot to stay up to date.
#pragma once

#include "extensions/file-info.h"
#include "extensions/property-page.h"
#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

#define MORVEK_APR_TYPE_ABSTRACT_PAGE (morvek_apr_abstract_page_get_type())
#define MORVEK_APR_ABSTRACT_PAGE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_APR_TYPE_ABSTRACT_PAGE, MorvekAprAbstractPage))
#define MORVEK_APR_ABSTRACT_PAGE_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_APR_TYPE_ABSTRACT_PAGE, MorvekAprAbstractPageClass))
#define MORVEK_APR_IS_ABSTRACT_PAGE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_APR_TYPE_ABSTRACT_PAGE))
#define MORVEK_APR_ABSTRACT_PAGE_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEK_APR_TYPE_ABSTRACT_PAGE, MorvekAprAbstractPageClass))

typedef struct _MorvekAprAbstractPage MorvekAprAbstractPage;
typedef struct _MorvekAprAbstractPageClass MorvekAprAbstractPageClass;

struct _MorvekAprAbstractPageClass {
  MorvekxPropertyPageClass __parent__;

  // The class closure of "file-changed".
  void (*file_changed)(MorvekAprAbstractPage *abstract_page, MorvekxFileInfo *file);
};

struct _MorvekAprAbstractPage {
  MorvekxPropertyPage __parent__;
  MorvekxFileInfo *file;
};

GType morvek_apr_abstract_page_get_type(void) G_GNUC_CONST;
void morvek_apr_abstract_page_register_type(MorvekxProviderPlugin *plugin);

// Borrowed, or NULL.
MorvekxFileInfo *morvek_apr_abstract_page_get_file(MorvekAprAbstractPage *abstract_page);
// Follows file (NULL: none) from now on, announcing it at once with "file-changed".
void morvek_apr_abstract_page_set_file(MorvekAprAbstractPage *abstract_page, MorvekxFileInfo *file);

G_END_DECLS
