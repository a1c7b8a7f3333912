#pragma once

namespace platform {

// Makes a write to a closed pipe fail with an error, as a full disk does,
// instead of ending the process by a signal, so that a listing piped into a
// reader that stops early still ends with exit status 1.
void ReportClosedPipes();

// Whether the error number `error` that a failed write of standard output
// left means that its reader has gone (a listing piped into a reader that
// stopped early): a failure that needs no words.
bool IsClosedPipe(int error);

// Why writing standard output failed, in the C library's words, given the
// error number `error` that the failed write left.
const char* OutputErrorText(int error);

// From now on, whatever the program prints to standard output goes to
// standard error instead, for a command whose standard output carries only
// data (taken first with File::StandardOutput, or a destination that names
// it, such as /dev/stdout, opened before or after). Flushes standard output
// before it turns it.
void SendTextToStandardError();

// For the platform layer (POSIX): the descriptor that leads where standard
// output led when the program started, also once SendTextToStandardError()
// has turned standard output, so that a destination named /dev/stdout is
// still the file the user meant.
int OriginalStandardOutput();

}  // namespace platform
