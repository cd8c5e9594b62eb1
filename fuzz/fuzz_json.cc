// Decodes arbitrary bytes strictly and leniently into a record with every
// kind of field, and quotes them; checks the properties that tie these together.

#include <unistr.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace {

struct Probe {
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  std::vector<std::string> list;

  tarn::Result<void> decode(std::string_view bytes, bool strict) {
    const tarn::json::Field fields[] = {{"text", &text}, {"number", &number}, {"flag", &flag}, {"list", &list}};
    tarn::json::Record record{"probe", fields};
    return strict ? tarn::json::decodeStrict(bytes, record) : tarn::json::decodeLenient(bytes, record);
  }
};

bool validUtf8(std::string_view s) { return u8_check(reinterpret_cast<const uint8_t*>(s.data()), s.size()) == nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Probe strict, lenient;
  auto s = strict.decode(bytes, true);
  auto l = lenient.decode(bytes, false);
  // Strict acceptance is a narrower lenient acceptance with the same result.
  if (s && (!l || strict.text != lenient.text || strict.number != lenient.number || strict.flag != lenient.flag ||
            strict.list != lenient.list)) {
    std::abort();
  }
  if (!validUtf8(strict.text)) std::abort();
  for (const auto& item : strict.list) {
    if (!validUtf8(item)) std::abort();
  }

  // A quoted text decodes back to itself when it was valid UTF-8.
  std::string quoted = tarn::json::quote(bytes);
  Probe back;
  if (!validUtf8(quoted) || quoted.find_first_of("<>&\n\r\t") != std::string::npos) std::abort();
  if (quoted.find("\xe2\x80\xa8") != std::string::npos || quoted.find("\xe2\x80\xa9") != std::string::npos)
    std::abort();
  if (!back.decode("{\"text\":" + quoted + "}", true)) std::abort();
  if (!validUtf8(back.text)) std::abort();
  if (validUtf8(bytes) && back.text != bytes) std::abort();
  return 0;
}
