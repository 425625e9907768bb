#pragma once

namespace lumikon {

// A second start, which the user has just launched and which may therefore bring a window to
// the front, lets the first start do so with its own window. Windows otherwise only flashes
// the first start's taskbar button; elsewhere the window manager decides and this does nothing.
void let_other_start_come_forward();

}  // namespace lumikon
