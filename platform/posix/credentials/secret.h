// A password in memory. Its bytes are zeroed when it is destroyed or moved
// from, and it cannot be printed or turned into a string by accident: there is
// no stream output and no conversion; Reveal() says where it is read.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace varnel::posix::credentials {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view bytes);
  ~Secret();
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  // Copies are made on purpose only (Copy), never by passing one by value.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  Secret Copy() const { return Secret(Reveal()); }
  std::string_view Reveal() const { return {bytes_.get(), size_}; }
  // NUL-terminated, for a C interface; "" when empty.
  const char* c_str() const { return bytes_ ? bytes_.get() : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Wipe() noexcept;

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace varnel::posix::credentials
