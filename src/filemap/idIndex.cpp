#include "filemap/idIndex.h"

namespace filemap {

void IDIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  used_ = 0;
}

}  // namespace filemap
