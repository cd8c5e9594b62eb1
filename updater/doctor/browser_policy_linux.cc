#include <array>

#include "browser_policy.h"

namespace tarn {
namespace {

// Each maker's folder of mandatory policies; every release channel of a
// browser reads its browser's folder.
constexpr std::array<PolicySource, 4> kSources = {{
    {"Google Chrome", "/etc/opt/chrome/policies/managed"},
    {"Chromium", "/etc/chromium/policies/managed"},
    {"Microsoft Edge", "/etc/opt/edge/policies/managed"},
    {"Brave", "/etc/brave/policies/managed"},
}};

}  // namespace

std::span<const PolicySource> platformPolicySources() { return kSources; }

Result<ManagedPolicies> readManagedPolicies(const PolicySource& source) {
  return readPolicyFolder(std::string(source.where));
}

}  // namespace tarn
