#pragma once

namespace platform {

// Whether standard error is a terminal (a console on Windows) rather than a
// file, a pipe or nothing.
bool StandardErrorIsTerminal();

}  // namespace platform
