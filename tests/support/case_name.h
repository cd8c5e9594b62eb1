#pragma once

#include <cctype>
#include <string>

// Names for the cases of a parameterised table, as GoogleTest accepts them.
namespace tarn::test {

// Letters and digits kept, everything else '_'.
inline std::string caseName(std::string text) {
  for (char& c : text) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return text;
}

// For INSTANTIATE_TEST_SUITE_P: each case named by its `name` member.
struct ByCaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return caseName(info.param.name);
  }
};

}  // namespace tarn::test
