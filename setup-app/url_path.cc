#include "url_path.h"

#include <vector>

namespace tarn::setup {
namespace {

// "%2e" is a dot only in a URL's path; in a file path it is a name of its own.
bool isDot(std::string_view segment, bool escaped) {
  return segment == "." || (escaped && (segment == "%2e" || segment == "%2E"));
}

bool isDotDot(std::string_view segment, bool escaped) {
  if (segment.size() < 2 || segment.size() > 6) return false;
  std::string rest(segment);
  if (escaped) {
    for (std::string_view dot : {"%2e", "%2E"}) {
      for (size_t at; (at = rest.find(dot)) != std::string::npos;) rest.replace(at, 3, ".");
    }
  }
  return rest == "..";
}

std::string resolveDots(std::string_view path, bool escaped) {
  bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  bool endsInFolder = path.ends_with('/');
  size_t start = absolute ? 1 : 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    bool last = slash == path.size();
    if (isDot(segment, escaped)) {
      endsInFolder = endsInFolder || last;
    } else if (isDotDot(segment, escaped)) {
      if (!kept.empty() && !isDotDot(kept.back(), escaped)) {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      endsInFolder = endsInFolder || last;
    } else if (!segment.empty() || last) {
      if (!segment.empty()) kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (endsInFolder && !out.empty() && !out.ends_with('/')) out += '/';
  return out;
}

}  // namespace

std::string standardizePath(std::string_view path) { return resolveDots(path, false); }

std::string standardizeURL(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return std::string(url);
  size_t pathStart = url.find_first_of("/?#", colon + 3);
  if (pathStart == std::string_view::npos) return std::string(url);
  size_t pathEnd = url.find_first_of("?#", pathStart);
  if (pathEnd == std::string_view::npos) pathEnd = url.size();
  std::string_view path = url.substr(pathStart, pathEnd - pathStart);
  std::string out(url.substr(0, pathStart));
  out += path.empty() ? "/" : resolveDots(path, true);
  out += url.substr(pathEnd);
  return out;
}

std::string parentFolder(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "./";
  return std::string(path.substr(0, slash + 1));
}

}  // namespace tarn::setup
