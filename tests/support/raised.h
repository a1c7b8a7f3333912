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

// The same, followed by ": " and the error's detail line when it has one.
template <typename Operation>
std::string RaisedWithDetail(Operation operation) {
  try {
    operation();
  } catch (const kuException& error) {
    const std::string detail = error.GetDetail();
    return detail.empty() ? error.GetName() : error.GetName() + (": " + detail);
  }
  return "nothing";
}

}  // namespace support
