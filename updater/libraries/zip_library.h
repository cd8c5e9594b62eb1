#pragma once

#include <zip.h>

#include "error.h"

namespace tarn {

// The libzip functions that reading an archive uses, reached through a table
// so that only runs that read an archive load the library. X(name) is applied
// to each; the table's members carry libzip's own names.
// clang-format off
#define TARN_ZIP_FUNCTIONS(X) \
  X(zip_error_init) \
  X(zip_error_init_with_code) \
  X(zip_error_strerror) \
  X(zip_error_fini) \
  X(zip_source_buffer_create) \
  X(zip_source_free) \
  X(zip_open_from_source) \
  X(zip_discard) \
  X(zip_strerror) \
  X(zip_get_num_entries) \
  X(zip_get_name) \
  X(zip_stat_init) \
  X(zip_stat_index) \
  X(zip_file_get_external_attributes) \
  X(zip_fopen_index) \
  X(zip_fread) \
  X(zip_file_strerror) \
  X(zip_fclose)
// clang-format on

struct ZipApi {
#define TARN_ZIP_MEMBER(name) decltype(&::name) name;
  TARN_ZIP_FUNCTIONS(TARN_ZIP_MEMBER)
#undef TARN_ZIP_MEMBER
};

// The table, made on the first call and kept for the process; the platform's
// error when the library cannot be loaded.
[[nodiscard]] Result<const ZipApi*> zipLibrary();

}  // namespace tarn
