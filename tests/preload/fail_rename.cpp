// Loaded into an arkiv run with LD_PRELOAD by the safety tests: a stand-in
// for rename() that fails, as a busy target would (EBUSY), the renames that
// ARKIV_FAIL_RENAMES names, and passes every other one on. That reaches the
// failures a real file system gives only in a race, such as the second
// rename of a pair failing after the checks before the first one passed.
//
// ARKIV_FAIL_RENAMES is a comma-separated list of "<name>" or
// "<name>:<passes>": renames whose destination's last component is <name>
// fail, after the first <passes> of them (default 0) have gone through.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

bool ShouldFail(const char* to) {
  static std::map<std::string, int> seen;
  const char* list = std::getenv("ARKIV_FAIL_RENAMES");
  if (list == nullptr) return false;
  const char* slash = std::strrchr(to, '/');
  const std::string name = slash != nullptr ? slash + 1 : to;
  const std::string rules = list;
  std::size_t start = 0;
  while (start <= rules.size()) {
    std::size_t end = rules.find(',', start);
    if (end == std::string::npos) end = rules.size();
    const std::string rule = rules.substr(start, end - start);
    const std::size_t colon = rule.find(':');
    const int passes = colon == std::string::npos ? 0 : std::atoi(rule.c_str() + colon + 1);
    if (rule.substr(0, colon) == name) return seen[name]++ >= passes;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  if (ShouldFail(to)) {
    errno = EBUSY;
    return -1;
  }
  return real(from, to);
}
