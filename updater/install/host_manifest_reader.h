#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"

// Reading a native-messaging host manifest as a browser reads it, for the
// programs that look at manifests they did not necessarily write: the
// uninstaller and the doctor.
namespace tarn {

// The members a browser takes from a host manifest, by their exact names.
struct RegisteredHost {
  std::string name;
  std::string path;
  std::string type;
  std::vector<std::string> allowedOrigins;  // "allowed_origins"
};

// The content of a file that a browser reads, read as the browser reads it,
// or nullopt when nothing is there (a missing file or folder on the way, or a
// link to nothing). Links at the name are followed; what they end at must be
// a regular file of at most `limit` bytes, else the error "not a regular
// file" or "longer than <limit> bytes" (a FIFO or device is never read, so
// it cannot block). Other failures carry the platform's text.
[[nodiscard]] Result<std::optional<std::string>> readBrowserFile(const std::string& file, std::size_t limit);

// The manifest at `file`, or nullopt when nothing is there (a missing file or
// folder on the way, or a link to nothing). Links at the name are followed,
// as the browser follows them; what they end at must be a regular file of at
// most 65536 bytes, else the error "not a regular file" or "longer than 65536
// bytes" (a FIFO or device is never read, so it cannot block). Members are
// matched exactly; unknown ones are ignored, and one of the four above named
// twice fails with the decoder's duplicate error. Other failures carry the
// platform's or the decoder's text.
[[nodiscard]] Result<std::optional<RegisteredHost>> readHostManifest(const std::string& file);

}  // namespace tarn
