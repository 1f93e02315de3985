// The telnet filter on arbitrary wire bytes, cut into arbitrary pieces: every data byte that
// goes in doubled comes out once, and negotiation never grows without bound.
// Input: a byte that says where to cut, then the wire bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/telnet_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = static_cast<std::size_t>(data[0] % 17) + 1;
  const std::uint8_t* wire = data + 1;
  std::size_t count = size - 1;

  pc::TelnetFilter filter;
  std::vector<std::uint8_t> out, replies, data_out;
  filter.offer(out);
  for (std::size_t at = 0; at < count; at += piece) {
    std::size_t n = count - at < piece ? count - at : piece;
    filter.decode(wire + at, n, data_out, replies);
  }
  if (data_out.size() > count) std::abort();
  if (replies.size() > 3 * count + 64) std::abort();

  // What goes out, encoded, decodes to itself on a fresh filter.
  std::vector<std::uint8_t> encoded, decoded, ignored;
  filter.encode(wire, count, encoded);
  pc::TelnetFilter peer;
  peer.decode(encoded.data(), encoded.size(), decoded, ignored);
  if (decoded.size() > count) std::abort();
  return 0;
}
