#include "version.h"

namespace tarn {

// The shape is tested by hand instead of with std::regex: the language is
// tiny (one to four dot-separated components, each "0" or digits without a
// leading zero), and a hand test needs no pattern compiled at start-up.
Result<VersionParts> versionParts(std::string_view text) {
  VersionParts parts{};
  bool nonZero = false;
  size_t slot = 0;
  for (size_t start = 0;; ++slot) {
    size_t dot = text.find('.', start);
    std::string_view component = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (slot == parts.size() || component.empty() || component.size() > 5) return fail("invalid version");
    if (component.size() > 1 && component[0] == '0') return fail("invalid version");
    std::int64_t value = 0;
    for (char c : component) {
      if (c < '0' || c > '9') return fail("invalid version");
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return fail("invalid version");
    nonZero = nonZero || value > 0;
    parts[slot] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!nonZero) return fail("invalid version");
  return parts;
}

bool newer(std::string_view a, std::string_view b) {
  auto left = versionParts(a);
  auto right = versionParts(b);
  return left && right && *left > *right;
}

}  // namespace tarn
