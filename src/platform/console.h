#pragma once

namespace platform {

// Whether standard error is a terminal (a console on Windows) rather than a
// file, a pipe or nothing.
bool StandardErrorIsTerminal();

// How many characters a line of the terminal (console) on standard error
// holds, or 0 when that cannot be told.
int StandardErrorColumns();

}  // namespace platform
