#include "platform/output.h"

namespace platform {

// Windows has no broken-pipe signal: the write itself fails.
void ReportClosedPipes() {}

}  // namespace platform
