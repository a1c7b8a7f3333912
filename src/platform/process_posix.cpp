#include "platform/process.h"

namespace platform {

// File names are bytes here, and a terminal shows the bytes it gets: there
// is nothing to relay.
class ConsoleRelay {};

CommandLine::CommandLine(int argc, char** argv) : arguments_(argv, argv + argc) {
  arguments_.push_back(nullptr);
}

CommandLine::~CommandLine() = default;

}  // namespace platform
