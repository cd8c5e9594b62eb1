#import <Foundation/Foundation.h>

#include "page_folder.h"

namespace tarn::setup {

std::optional<std::string> pageFile(const std::string& folder, const char* uri) {
  // NSURL decodes the path, so escaped dots and slashes are seen for what
  // they are before the path is resolved.
  NSString* text = uri ? [NSString stringWithUTF8String:uri] : nil;
  NSURL* url = text ? [NSURL URLWithString:text] : nil;
  if (!url || !url.host || !url.path) return std::nullopt;
  return pageFileAt(folder, url.host.UTF8String, url.path.UTF8String);
}

}  // namespace tarn::setup
