// SPDX-License-Identifier: MIT
// Whether a run on Windows was plainly started by a person from the desktop,
// decided as plain code from what the system tells at the start (gathered in
// system_windows.cpp).
#ifndef CART2POLAR_WINDOWS_DESKTOP_H
#define CART2POLAR_WINDOWS_DESKTOP_H

#include <string>

namespace cart2polar {

/// What the system tells about how the run was started.
struct start_facts {
  unsigned long console_processes = 0;  // processes attached to the console, this one included
  bool window_shows = false;            // the console has a window, shown and not minimized
  bool output_is_console = false;       // standard output is that console
  bool input_is_console = false;        // standard input is that console
  std::wstring parent;                  // the path of the program that started this one, "" if unknown
};

/// Whether the console window closes with the run before a person can read
/// it, and is to wait for a key: only a double-click on the program or a
/// picture dropped on it in Explorer. Explorer starts a console program in
/// a console made for it alone, with a window that shows, and standard
/// input and output on that console. Anything else started it where the
/// lines can be read, or where no one watches: a shell that shares its
/// console, `start /wait` or PowerShell's Start-Process (a new console, but
/// cmd or PowerShell started it), another program with CREATE_NEW_CONSOLE,
/// a scheduled task, a service, input or output redirected.
bool waits_for_a_key(const start_facts &facts);

}  // namespace cart2polar

#endif  // CART2POLAR_WINDOWS_DESKTOP_H
