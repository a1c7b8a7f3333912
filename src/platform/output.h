#pragma once

namespace platform {

// Makes a write to a closed pipe fail with an error, as a full disk does,
// instead of ending the process by a signal, so that a listing piped into a
// reader that stops early is reported like any other failed output.
void ReportClosedPipes();

// Why writing standard output failed, in the C library's words, given the
// error number `error` that the failed write left. A closed pipe reads
// "Broken pipe" on every platform.
const char* OutputErrorText(int error);

}  // namespace platform
