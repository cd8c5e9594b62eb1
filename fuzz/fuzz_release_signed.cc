// Takes arbitrary bytes as the release payload, signs them with a key made at
// start-up and verifies the envelope, so every input reaches the checks that
// follow the signature.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "release.h"

namespace {

using tarn::fuzz::violated;

const tarn::fuzz::StartupSigner& signer() {
  static const tarn::fuzz::StartupSigner s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  std::string signature = signer().signature(payload);
  const std::string envelope = tarn::fuzz::envelopeOf(payload, signature);
  const auto rel = tarn::verifyRelease(envelope, signer().publicKey());
  tarn::fuzz::checkVerified(rel, envelope);
  if (envelope.size() > 16384) {
    if (rel || rel.error().text != "release metadata too large")
      violated("oversized metadata not refused for its size");
    return 0;
  }
  // Whatever the payload says, a signature that does not match it wins.
  signature[0] = static_cast<char>(signature[0] ^ 1);
  const auto forged = tarn::verifyRelease(tarn::fuzz::envelopeOf(payload, signature), signer().publicKey());
  if (forged || forged.error().text != "release signature could not be verified")
    violated("a changed signature was not refused");
  return 0;
}
