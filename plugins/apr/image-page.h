// MorvekAprImagePage: the property page of an image file, showing its format and its size in
// pixels as the image-loading library reads them from the file's header.
#pragma once

#include "plugins/apr/abstract-page.h"

G_BEGIN_DECLS

#define MORVEK_APR_TYPE_IMAGE_PAGE (morvek_apr_image_page_get_type())
#define MORVEK_APR_IMAGE_PAGE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_APR_TYPE_IMAGE_PAGE, MorvekAprImagePage))
#define MORVEK_APR_IS_IMAGE_PAGE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_APR_TYPE_IMAGE_PAGE))

typedef struct _MorvekAprImagePage MorvekAprImagePage;
typedef struct _MorvekAprImagePageClass MorvekAprImagePageClass;

struct _MorvekAprImagePageClass {
  MorvekAprAbstractPageClass __parent__;
};

struct _MorvekAprImagePage {
  MorvekAprAbstractPage __parent__;

  GtkWidget *type_label;
  GtkWidget *size_label;
};

GType morvek_apr_image_page_get_type(void) G_GNUC_CONST;
void morvek_apr_image_page_register_type(MorvekxProviderPlugin *plugin);

G_END_DECLS
