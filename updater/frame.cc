#include "frame.h"

namespace tarn {

Result<request> readRequest(int) { return fail("EOF"); }
Result<void> writeReply(int, const reply&) { return fail("not built yet"); }
std::string encodeReply(const reply&) { return "{}"; }
Result<void> decodeStrict(std::string_view, request&) { return fail("not built yet"); }

}  // namespace tarn
