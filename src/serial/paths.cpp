/*
 * Takes DOS paths apart at their last delimiter; positions are 1-based, as PString::copy expects,
 * while indexing is 0-based.
 */
#include "serial/paths.h"

namespace serial {

namespace {

bool is_delimiter(char c) {
  return c == '\0' || c == ':' || c == '\\';
}

// 1-based position of the last delimiter, 0 when there is none.
std::size_t last_delimiter(const PString& s) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (is_delimiter(s[i - 1])) return i;
  return 0;
}

}  // namespace

PString upper_string(const PString& s) {
  PString r = s;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 'a' + 'A');
  return r;
}

PString add_backslash(const PString& s) {
  if (s.empty() || is_delimiter(s.back())) return s;
  return s + '\\';
}

PString directory_part(const PString& path) {
  std::size_t at = last_delimiter(path);
  if (at == 0) return PString();
  if (at == 1) return path.copy(1, 1);
  PString dir = path.copy(1, at);
  // A root keeps its backslash: C:\X.TXT has at 3 and dir[1] is ':'. C:\DOOR\X.TXT has at 8 and
  // dir[6] is 'R', so it goes. The return for at 1 keeps at - 2 in range.
  if (dir.back() == '\\' && dir[at - 2] != ':') dir.pop_back();
  return dir;
}

PString name_part(const PString& path) {
  return path.copy(last_delimiter(path) + 1, 64);
}

}  // namespace serial
