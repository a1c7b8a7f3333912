#pragma once

#include <new>

#include "kuException.h"

// The frame every action runs in. The body owns its streams and buffers
// through RAII objects, so by the time a handler runs, unwinding has already
// released everything the body held, each exactly once. The handler prints
// the error's explanation and its report on standard output and its detail
// line (what failed, where, and why) on standard error, and the action
// returns 1. Code below the actions never prints why it fails: it gives the
// error its explanation (kuExplained), which lands where the raiser would
// have printed it: unwinding prints nothing on standard output.
//
// Actions declare their file map outside the body, before RunAction: it then
// outlives the handler, so a failed run prints its report while the map is
// still held and releases the map afterwards, as a successful run does.
template <typename Body>
int RunAction(Body&& body) {
  try {
    return body();
  } catch (const kuException& error) {
    error.PrintExplanation();
    error.PrintError();
    error.PrintDetail();
    return 1;
  } catch (const std::bad_alloc&) {
    // Storage other than the named buffers ran out (a list, a name, an index).
    const kueOutOfMemory error(kuSite::Here(), "out of memory");
    error.PrintError();
    error.PrintDetail();
    return 1;
  }
}
