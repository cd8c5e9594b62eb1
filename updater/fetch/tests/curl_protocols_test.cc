// allowOnlyHttps against stand-ins for libcurl's setopt: libraries that know
// the text form of the protocol list, and older ones that know only the mask.
#include "curl_protocols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

// Answers each form as told, and notes what it was asked, in order.
struct StandIn {
  CURLcode text;
  CURLcode mask;
  std::vector<std::string>* asked;

  CURLcode operator()(CURL*, CURLoption option, const char* value) const {
    asked->push_back(option == CURLOPT_PROTOCOLS_STR ? std::string("text ") + value : "other");
    return option == CURLOPT_PROTOCOLS_STR ? text : CURLE_UNKNOWN_OPTION;
  }
  CURLcode operator()(CURL*, CURLoption option, long value) const {
    asked->push_back(option == kProtocolsMask ? "mask " + std::to_string(value) : "other");
    return option == kProtocolsMask ? mask : CURLE_UNKNOWN_OPTION;
  }
};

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
  std::vector<std::string> asked;
  int handle = 0;
  EXPECT_EQ(allowOnlyHttps(StandIn{.text = c.text, .mask = c.mask, .asked = &asked}, &handle), c.allowed);
  EXPECT_EQ(asked, c.asked);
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
