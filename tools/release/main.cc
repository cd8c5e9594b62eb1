// tarn-release: makes signing keys, packs and signs releases, checks published
// releases with the updater's own verification code, and takes a published
// release as a build's built-in one.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builtin_release.h"
#include "extension_id.h"
#include "pack.h"
#include "signing_key.h"
#include "verify.h"

namespace tarn::release_tool {
namespace {

constexpr const char* kUsage =
    "usage: tarn-release keygen <private-key.pem> | extension-id <base64-key> | "
    "pack <extension-folder> <out-folder> --signing-key <pem> | verify <folder>|https://<host> --key "
    "<base64-public-key> | builtin <published-folder> <out-folder> --key <base64-public-key> --version <version>";

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

// Splits the words after the command into positionals and "--name value"
// options (also "--name=value"); only the names in `known` are accepted.
std::optional<Arguments> parse(const std::vector<std::string>& words, const std::vector<std::string>& known) {
  Arguments args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      args.positional.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    }
    if (!value || std::ranges::find(known, name) == known.end() || args.options.contains(name)) return std::nullopt;
    args.options[name] = *value;
  }
  for (const auto& name : known) {
    if (!args.options.contains(name)) return std::nullopt;
  }
  return args;
}

int refuse(const std::string& text) {
  std::fprintf(stderr, "tarn-release: %s\n", text.c_str());
  return 1;
}

int printResult(const Result<std::string>& result) {
  if (!result) return refuse(result.error().text);
  std::printf("%s\n", result->c_str());
  return 0;
}

int keygen(const std::string& path) {
  const auto key = SigningKey::generate();
  if (!key) return refuse(key.error().text);
  if (auto saved = key->save(path); !saved) return refuse(saved.error().text);
  return printResult(key->publicKey());
}

int run(const std::vector<std::string>& argv) {
  if (argv.empty()) return refuse(kUsage);
  const std::string& command = argv.front();
  const std::vector<std::string> words(argv.begin() + 1, argv.end());
  if (command == "keygen" || command == "extension-id") {
    const auto args = parse(words, {});
    if (!args || args->positional.size() != 1) return refuse(kUsage);
    return command == "keygen" ? keygen(args->positional[0]) : printResult(extensionIdOf(args->positional[0]));
  }
  if (command == "pack") {
    const auto args = parse(words, {"signing-key"});
    if (!args || args->positional.size() != 2) return refuse(kUsage);
    for (const std::string& warning : keyFileWarnings(args->options.at("signing-key"))) {
      std::fprintf(stderr, "tarn-release: warning: %s\n", warning.c_str());
    }
    return printResult(pack(args->positional[0], args->positional[1], args->options.at("signing-key")));
  }
  if (command == "verify") {
    const auto args = parse(words, {"key"});
    if (!args || args->positional.size() != 1) return refuse(kUsage);
    const std::string& where = args->positional[0];
    const std::string& key = args->options.at("key");
    // An address goes to the download code, which refuses anything but HTTPS.
    return printResult(where.find("://") != std::string::npos ? verifyServed(where, key) : verifyPublished(where, key));
  }
  if (command == "builtin") {
    const auto args = parse(words, {"key", "version"});
    if (!args || args->positional.size() != 2) return refuse(kUsage);
    return printResult(
        takeBuiltIn(args->positional[0], args->positional[1], args->options.at("key"), args->options.at("version")));
  }
  return refuse(kUsage);
}

}  // namespace
}  // namespace tarn::release_tool

int main(int argc, char** argv) { return tarn::release_tool::run(std::vector<std::string>(argv + 1, argv + argc)); }
