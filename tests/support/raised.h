#pragma once

// The name of the error an operation raises, or "nothing".

#include <string>

#include "kuException.h"

namespace support {

template <typename Operation>
std::string RaisedName(Operation operation) {
  try {
    operation();
  } catch (const kuException& error) {
    return error.GetName();
  }
  return "nothing";
}

}  // namespace support
