#pragma once

namespace platform {

// Makes a write to a closed pipe fail with an error, as a full disk does,
// instead of ending the process by a signal, so that a listing piped into a
// reader that stops early is reported like any other failed output.
void ReportClosedPipes();

}  // namespace platform
