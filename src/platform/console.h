// Standard output for the command-line modes.
#pragma once

namespace lanwo::platform {

// Standard output is a terminal (character device), a pipe or a socket; false for a file or
// a closed descriptor.
bool stdoutUsable();
// Makes standard output, standard error and standard input reach a console. On Linux a
// program's standard streams are already where its starter put them (a terminal, a pipe, a
// file the user chose), so there is nothing to attach: this does nothing.
void ensureConsole();

}  // namespace lanwo::platform
