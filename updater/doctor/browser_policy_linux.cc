#include "browser_policy.h"

namespace tarn {

Result<ManagedPolicies> readManagedPolicies(const PolicySource& source) {
  return readPolicyFolder(std::string(source.where));
}

}  // namespace tarn
