/*
 * Creates a uniquely named directory with mkdtemp, which replaces the six X's, and removes it
 * recursively on destruction, ignoring any errors.
 */
#include "testing/temp_dir.h"

#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace corvalen::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvalen::testing
