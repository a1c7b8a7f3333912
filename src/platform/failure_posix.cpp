/*
 * Supplies the error number and text that the two-argument Failure() combines.
 */
#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace platform {

int LastError() { return errno; }

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace platform
