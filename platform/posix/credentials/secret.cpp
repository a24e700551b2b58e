/*
 * A password's bytes live in one heap array, which Wipe zeroes before it is freed on destruction
 * or move-assignment.
 */
#include "credentials/secret.h"

#include <cstring>
#include <utility>

#include "api/win32_base.h"

namespace varnel::posix::credentials {

Secret::Secret(std::string_view bytes) : size_(bytes.size()) {
  // An empty secret owns no array, so c_str falls back to "".
  if (bytes.empty()) return;
  bytes_ = std::make_unique<char[]>(bytes.size() + 1);  // zero-filled: the NUL is there
  std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

Secret::~Secret() { Wipe(); }

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void Secret::Wipe() noexcept {
  if (bytes_) SecureZeroMemory(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace varnel::posix::credentials
