// Length-prefixed text of single-byte (code page 437) characters, as the door's records and
// screens use them: a length byte and at most N characters. Every operation cuts at the
// capacity, so a text that grows past its room simply loses its tail.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pc {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

 public:
  static constexpr std::size_t capacity = N;

  ShortString() = default;
  ShortString(const char* text) { assign(std::string_view(text)); }  // NOLINT: implicit by design
  ShortString(std::string_view text) { assign(text); }               // NOLINT
  ShortString(const std::string& text) { assign(std::string_view(text)); }  // NOLINT
  template <std::size_t M>
  ShortString(const ShortString<M>& other) {  // NOLINT: converting cuts at this capacity
    assign(other.view());
  }

  // A single character as a text.
  static ShortString of(char ch) {
    ShortString s;
    s.push_back(ch);
    return s;
  }
  // A run of count copies of ch.
  static ShortString repeat(char ch, std::size_t count) {
    ShortString s;
    for (std::size_t i = 0; i < count && s.len_ < N; ++i) s.data_[s.len_++] = ch;
    return s;
  }

  // Reads a text field from a raw record: a length byte then characters. `room` counts the
  // length byte too; a length byte larger than the room is cut to the room.
  static ShortString from_field(const std::uint8_t* field, std::size_t room) {
    ShortString s;
    if (room == 0) return s;
    std::size_t n = std::min<std::size_t>(field[0], room - 1);
    s.assign(std::string_view(reinterpret_cast<const char*>(field + 1), n));
    return s;
  }
  // Writes the text into a raw record field of `room` bytes (length byte included), cutting it.
  void to_field(std::uint8_t* field, std::size_t room) const {
    if (room == 0) return;
    std::size_t n = std::min<std::size_t>(len_, room - 1);
    field[0] = static_cast<std::uint8_t>(n);
    std::memcpy(field + 1, data_, n);
  }

  void assign(std::string_view text) {
    len_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::memcpy(data_, text.data(), len_);
  }

  std::size_t size() const { return len_; }
  std::size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  void clear() { len_ = 0; }
  // Sets the length, as assigning the length byte does; new characters are blanks.
  void resize(std::size_t n, char fill = ' ') {
    n = std::min(n, N);
    for (std::size_t i = len_; i < n; ++i) data_[i] = fill;
    len_ = static_cast<std::uint8_t>(n);
  }

  const char* data() const { return data_; }
  char* data() { return data_; }
  std::string_view view() const { return std::string_view(data_, len_); }
  std::string str() const { return std::string(data_, len_); }
  operator std::string_view() const { return view(); }  // NOLINT

  // 0-based access.
  char operator[](std::size_t i) const { return data_[i]; }
  char& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(data_[i]); }
  char back() const { return data_[len_ - 1]; }
  const char* begin() const { return data_; }
  const char* end() const { return data_ + len_; }

  void push_back(char ch) {
    if (len_ < N) data_[len_++] = ch;
  }
  void pop_back() {
    if (len_ > 0) --len_;
  }
  ShortString& append(std::string_view text) {
    std::size_t n = std::min(text.size(), N - len_);
    std::memcpy(data_ + len_, text.data(), n);
    len_ = static_cast<std::uint8_t>(len_ + n);
    return *this;
  }
  ShortString& operator+=(std::string_view text) { return append(text); }
  ShortString& operator+=(char ch) {
    push_back(ch);
    return *this;
  }

  // 1-based position of the first ch, 0 when absent.
  std::size_t pos(char ch) const {
    for (std::size_t i = 0; i < len_; ++i)
      if (data_[i] == ch) return i + 1;
    return 0;
  }
  // 1-based position of the first occurrence of needle, 0 when absent.
  std::size_t pos(std::string_view needle) const {
    if (needle.empty()) return 0;
    auto at = view().find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  bool contains(char ch) const { return pos(ch) != 0; }

  // The count characters from 1-based index on (what exists of them).
  ShortString copy(std::size_t index, std::size_t count) const {
    ShortString s;
    if (index < 1) index = 1;
    if (index > len_) return s;
    std::size_t n = std::min(count, len_ - (index - 1));
    s.assign(std::string_view(data_ + index - 1, n));
    return s;
  }
  // Removes count characters from 1-based index on.
  void erase(std::size_t index, std::size_t count) {
    if (index < 1 || index > len_ || count == 0) return;
    std::size_t n = std::min(count, len_ - (index - 1));
    std::memmove(data_ + index - 1, data_ + index - 1 + n, len_ - (index - 1) - n);
    len_ = static_cast<std::uint8_t>(len_ - n);
  }
  // Inserts text before 1-based index; what goes past the capacity is lost.
  void insert(std::size_t index, std::string_view text) {
    if (index < 1) index = 1;
    if (index > len_ + 1u) index = len_ + 1u;
    std::string joined(data_, index - 1);
    joined.append(text);
    joined.append(data_ + index - 1, len_ - (index - 1));
    assign(joined);
  }

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) {
    return a.view() == std::string_view(b);
  }

 private:
  std::uint8_t len_ = 0;
  char data_[N] = {};
};

template <std::size_t N>
ShortString<N> operator+(ShortString<N> a, std::string_view b) {
  a.append(b);
  return a;
}
template <std::size_t N, std::size_t M>
ShortString<N> operator+(ShortString<N> a, const ShortString<M>& b) {
  a.append(b.view());
  return a;
}
template <std::size_t N>
ShortString<N> operator+(ShortString<N> a, char b) {
  a.push_back(b);
  return a;
}
template <std::size_t N>
ShortString<255> operator+(std::string_view a, const ShortString<N>& b) {
  ShortString<255> s(a);
  s.append(b.view());
  return s;
}

using PString = ShortString<255>;

}  // namespace pc

// The door's texts are PStrings everywhere, so the kit's code names them without pc::.
using pc::PString;
using pc::ShortString;
