#pragma once
// An output stream over a zero-filled text area of fixed size: at most
// size - 1 characters are stored, the rest of what is written is dropped,
// and the text stays zero-terminated. The screens list log windows into it.

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

namespace logger {

// The stream's buffer: the fixed text area.
class BoundedTextBuffer : public std::streambuf {
 public:
  explicit BoundedTextBuffer(size_t size) : area_(size, '\0') {
    if (!area_.empty()) setp(area_.data(), area_.data() + area_.size() - 1);
  }

  std::string_view text() const { return area_.empty() ? std::string_view() : std::string_view(area_.data()); }
  size_t capacity() const { return area_.size(); }

 protected:
  // The area is full: the character is dropped, and the stream stays good
  // so that the writer finishes its listing.
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }

 private:
  std::vector<char> area_;
};

class BoundedTextStream : private BoundedTextBuffer, public std::ostream {
 public:
  explicit BoundedTextStream(size_t size)
      : BoundedTextBuffer(size), std::ostream(static_cast<BoundedTextBuffer*>(this)) {}

  // The text written so far (up to the first zero byte a line may carry).
  using BoundedTextBuffer::capacity;
  using BoundedTextBuffer::text;
};

}  // namespace logger
