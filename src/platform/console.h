// Standard output for the command-line modes.
#pragma once

namespace lanwo::platform {

// Standard output is a terminal (character device), a pipe or a socket; false for a file or
// a closed descriptor. (Windows: a console or another character device, or a pipe, by
// GetFileType of the standard output handle; false for a disk file or no handle.)
bool stdoutUsable();
// Makes standard output, standard error and standard input reach a console.
// Linux: a program's standard streams are already where its starter put them (a terminal, a
// pipe, a file the user chose), so there is nothing to attach: this does nothing.
// Windows: the desktop program is a GUI-subsystem program, which gets no console of its own;
// when the process has none, it attaches to its parent's console (started from cmd.exe or
// PowerShell) or, without one (started from Explorer), opens a new console, and rebinds the
// C runtime's and C++'s stdin, stdout and stderr to it. Streams the starter redirected to a
// file or a pipe stay where they were. Console output is set to UTF-8, the program's text.
void ensureConsole();

}  // namespace lanwo::platform
