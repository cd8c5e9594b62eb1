#pragma once

// Where the system's libcurl is opened from on the first download.
namespace tarn {

extern const char* const curlLibrary;

}  // namespace tarn
