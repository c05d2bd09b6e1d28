#pragma once
// The program's name towards the desktop. The application id (WM_CLASS on X11, the app id on
// Wayland) is the desktop entry's id, so that docks and task switchers find the entry, and
// with it Varnel's name and icon; every window carries the icon of that name from the icon
// theme (installed by the package; a program run from its build folder finds none and shows
// the desktop's default). Called once GTK is set up (which names the program after argv[0]),
// before the first window is made.

#include <string>

namespace varnel::app {

void take_desktop_identity(const std::string& desktop_id);

}  // namespace varnel::app
