// Feeds arbitrary bytes to verifyRelease as signed metadata, against the
// fixed key whose private half (seed-signing-key.pem) signed the seeds.

#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "release.h"

namespace {

constexpr std::string_view kSeedKey = "IvabMFYPp3mPUZBajSCO2t9xHwOnDxQlQYrUr2+2oBI=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view metadata(reinterpret_cast<const char*>(data), size);
  tarn::fuzz::checkVerified(tarn::verifyRelease(metadata, kSeedKey), metadata);
  return 0;
}
