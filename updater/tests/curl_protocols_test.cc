// allowOnlyHttps against stand-ins for libcurl's setopt: libraries that know
// the text form of the protocol list, and older ones that know only the mask.
#define CURL_DISABLE_DEPRECATION
#include "curl_protocols.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace tarn {
namespace {

// How the stand-in answers each form, and what it was asked, in order.
struct StandIn {
  CURLcode text;
  CURLcode mask;
  std::vector<std::string> asked;
};
StandIn* standIn = nullptr;

CURLcode standInSetopt(CURL*, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode answer = CURLE_UNKNOWN_OPTION;
  if (option == CURLOPT_PROTOCOLS_STR) {
    standIn->asked.push_back(std::string("text ") + va_arg(args, const char*));
    answer = standIn->text;
  } else if (option == CURLOPT_PROTOCOLS) {
    standIn->asked.push_back("mask " + std::to_string(va_arg(args, long)));
    answer = standIn->mask;
  } else {
    standIn->asked.push_back("other");
  }
  va_end(args);
  return answer;
}

struct ProtocolCase {
  const char* name;
  CURLcode text;
  CURLcode mask;
  bool allowed;
  std::vector<std::string> asked;
};
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class AllowOnlyHttps : public testing::TestWithParam<ProtocolCase> {};

TEST_P(AllowOnlyHttps, UsesTheFormTheLibraryKnows) {
  const ProtocolCase& c = GetParam();
  StandIn library{.text = c.text, .mask = c.mask, .asked = {}};
  standIn = &library;
  int handle = 0;
  EXPECT_EQ(allowOnlyHttps(&standInSetopt, &handle), c.allowed);
  EXPECT_EQ(library.asked, c.asked);
  standIn = nullptr;
}

const std::string kHttpsMask = "mask " + std::to_string(CURLPROTO_HTTPS);

INSTANTIATE_TEST_SUITE_P(
    Libraries, AllowOnlyHttps,
    testing::Values(
        ProtocolCase{"text_form_known", CURLE_OK, CURLE_UNKNOWN_OPTION, true, {"text https"}},
        // libcurl before 7.85
        ProtocolCase{"only_the_mask_known", CURLE_UNKNOWN_OPTION, CURLE_OK, true, {"text https", kHttpsMask}},
        ProtocolCase{
            "neither_taken", CURLE_UNKNOWN_OPTION, CURLE_BAD_FUNCTION_ARGUMENT, false, {"text https", kHttpsMask}},
        // A library without HTTPS must not be handed a wider mask.
        ProtocolCase{"text_form_refused_otherwise", CURLE_UNSUPPORTED_PROTOCOL, CURLE_OK, false, {"text https"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn
