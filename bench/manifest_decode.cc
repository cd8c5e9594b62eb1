// The installed manifest's cost on the status path, against the read of its
// file: acceptedManifestVersion reads, decodes and applies the policy; the
// read alone is what any host that looks at the file pays. Rounds alternate
// between the two, and each figure is the median of its rounds.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "file_io.h"
#include "manifest.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianOf(std::vector<double> values) {
  std::ranges::nth_element(values, values.begin() + values.size() / 2);
  return values[values.size() / 2];
}

template <class Work>
double nanoseconds(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("tarn-manifest-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The manifest the start-up bench installs (status_startup.py).
  const std::string manifest = R"({"manifest_version": 3, "name": "Tarn Beta", "version": "1.0.1", "key": ")" +
                               std::string(tarn::config::extensionKey) +
                               R"(", "permissions": ["nativeMessaging"], )"
                               R"("host_permissions": ["https://www.youtube.com/*"]})";
  if (!tarn::writeWholeFile(folder / "manifest.json", manifest, 0600)) return 2;

  constexpr int kRounds = 20000;
  std::vector<double> read, accepted;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    read.push_back(
        nanoseconds([&] { ok &= tarn::readRegularFile(folder / "manifest.json", 1 << 20, "-").has_value(); }));
    accepted.push_back(nanoseconds([&] { ok &= tarn::acceptedManifestVersion(folder).value_or("") == "1.0.1"; }));
  }
  fs::remove_all(folder);
  if (!ok) return 1;
  const double readNs = medianOf(read), decodeNs = std::max(0.0, medianOf(accepted) - readNs);
  std::printf("manifest decode and policy: %.0f ns against its read's %.0f ns (%.2fx; goal: at most 1x) %s\n", decodeNs,
              readNs, decodeNs / readNs, decodeNs <= readNs ? "- met" : "- NOT MET");
  return 0;
}
