#include <CoreFoundation/CoreFoundation.h>

#include <array>
#include <memory>
#include <string>

#include "browser_policy.h"
#include "json.h"

namespace tarn {
namespace {

constexpr std::array<std::string_view, 5> kPolicies = {
    "NativeMessagingUserLevelHosts", "NativeMessagingBlocklist",       "NativeMessagingAllowlist",
    "DeveloperToolsAvailability",    "ExtensionDeveloperModeSettings",
};

struct Releaser {
  void operator()(CFTypeRef ref) const { CFRelease(ref); }
};
using Owned = std::unique_ptr<const void, Releaser>;

Owned text(std::string_view s) {
  return Owned(CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                       static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false));
}

std::string utf8(CFStringRef s) {
  std::string out(
      static_cast<size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1, '\0');
  if (!CFStringGetCString(s, out.data(), static_cast<CFIndex>(out.size()), kCFStringEncodingUTF8)) return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The value as the JSON a Linux policy file would hold, so that both
// platforms go through one decoder and one decision. A type no policy of
// ours takes becomes an object, which is ignored as the browser ignores it.
std::string asJson(CFTypeRef value) {
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
  if (type == CFStringGetTypeID()) return json::quote(utf8(static_cast<CFStringRef>(value)));
  if (type == CFNumberGetTypeID()) {
    auto number = static_cast<CFNumberRef>(value);
    std::int64_t n = 0;
    if (CFNumberIsFloatType(number) || !CFNumberGetValue(number, kCFNumberSInt64Type, &n)) return "0.5";
    return std::to_string(n);
  }
  if (type == CFArrayGetTypeID()) {
    auto array = static_cast<CFArrayRef>(value);
    std::string out = "[";
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      out += (i ? "," : "") + asJson(CFArrayGetValueAtIndex(array, i));
    }
    return out + "]";
  }
  return "{}";
}

}  // namespace

Result<ManagedPolicies> readManagedPolicies(const PolicySource& source) {
  const Owned domain = text(source.where);
  std::string forced;
  for (std::string_view policy : kPolicies) {
    const Owned key = text(policy);
    auto keyRef = static_cast<CFStringRef>(key.get());
    auto domainRef = static_cast<CFStringRef>(domain.get());
    if (!CFPreferencesAppValueIsForced(keyRef, domainRef)) continue;
    const Owned value(CFPreferencesCopyAppValue(keyRef, domainRef));
    if (!value) continue;
    forced += (forced.empty() ? "" : ",") + json::quote(policy) + ":" + asJson(value.get());
  }
  ManagedPolicies p;
  const std::string where = "the preference domain " + std::string(source.where);
  if (auto added = addPolicyFile(p, "{" + forced + "}", where); !added) return fail(where + ": " + added.error().text);
  return p;
}

}  // namespace tarn
