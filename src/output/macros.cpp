#include "output/macros.h"

#include <cctype>
#include <string>

#include "output/host_values.h"

namespace output {

namespace {

constexpr std::size_t max_word =
    21;  // the longest name with its at sign is 13; the scan looks this far

}  // namespace

void translate_macros(PString& text) {
  std::size_t from = 0;  // 0-based: where the search for the next at sign starts
  for (;;) {
    std::string_view all = text.view();
    std::size_t p = all.find('@', from);
    if (p == std::string_view::npos) return;
    // The word after the at sign, up to and including the next at sign, at most 21 characters.
    std::string word;
    for (std::size_t i = p + 1; i < all.size() && word.size() < max_word; ++i) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(all[i])));
      if (all[i] == '@') break;
    }
    PString value;
    if (!host_values().macro_value(word, value)) return;  // not a macro: the rest stays as it is
    std::string joined(all.substr(0, p));
    joined.append(value.view());
    std::size_t after_value = joined.size();
    joined.append(all.substr(p + 1 + word.size()));
    text.assign(joined);
    // Each macro is expanded once: the value is not searched again.
    from = after_value;
    if (from >= text.size()) return;
  }
}

}  // namespace output
