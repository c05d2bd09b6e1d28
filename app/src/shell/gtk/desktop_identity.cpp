/*
 * Hands one id to GLib, GDK and GTK, so that program name, window class and icon name agree.
 */
#include "shell/gtk/desktop_identity.hpp"

#include <gtk/gtk.h>

namespace varnel::app {

void take_desktop_identity(const std::string& desktop_id) {
  g_set_prgname(desktop_id.c_str());
  gdk_set_program_class(desktop_id.c_str());
  gtk_window_set_default_icon_name(desktop_id.c_str());
}

}  // namespace varnel::app
