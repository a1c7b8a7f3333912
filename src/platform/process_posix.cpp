#include "platform/process.h"

namespace platform {

// File names are bytes here, and the terminal shows them as they came.
CommandLine::CommandLine(int argc, char** argv) : arguments_(argv, argv + argc) {
  arguments_.push_back(nullptr);
}

CommandLine::~CommandLine() = default;

}  // namespace platform
