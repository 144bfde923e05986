// Shared between the location button and the bar that holds them.
#pragma once

#include "browser/file.h"
#include "window/location-buttons.h"

struct _MorvekLocationButton {
  GtkAlignment __parent__;
  GtkWidget *toggle;
  GtkWidget *image;
  GtkWidget *label;
  MorvekFileIconState file_icon_state;
  guint drag_timer_id;
  GList *drop_path_list;
  guint drop_data_ready : 1;
  guint drop_occurred : 1;
  guint active : 1;
  MorvekFile *file;
};

void _morvek_location_buttons_open_window_here(MorvekFile *directory, GdkScreen *screen);
