/*
 * Turns a screen into a readable text file, reads such a file back and reports the differences
 * between two screens. golden_file_text() and parse_golden_file() are two halves of one format, so
 * a change in one needs the same change in the other. matches_golden() either writes the file or
 * parses it and compares cell by cell, by character and attribute. The small helpers above them
 * convert glyphs and attributes in both directions and are shared by the file format and the
 * failure messages.
 */
#include "support/golden_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "pc/cp437.h"
#include "pc/terminal.h"

namespace session {

namespace {

constexpr char32_t shown_nul = U'\u2400';  // a NUL cell, which has no glyph of its own

// Symbols for the legend, given in the order attributes first appear; 07 is always '.'. The
// bar that closes a row and the blank are not among them.
constexpr std::string_view symbols =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+*#%&=~^!?<>/()[]{}"
    "-_:;,'\"`@$\\";

// Indexed by the PC colour number, 0 to 15; a background uses the first eight.
const char* const colour_names[16] = {"black",     "blue",          "green",       "cyan",
                                      "red",       "magenta",       "brown",       "grey",
                                      "dark grey", "light blue",    "light green", "light cyan",
                                      "light red", "light magenta", "yellow",      "white"};

std::string hex2(std::uint8_t v) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[v >> 4], digits[v & 15]};
}

std::string describe(std::uint8_t attr) {
  // For 9E the low four bits give 14, yellow, the next three give 1, blue, and bit 7 adds the
  // ending: "yellow on blue, blinking".
  std::string s = std::string(colour_names[attr & 15]) + " on " + colour_names[(attr >> 4) & 7];
  if (attr & 0x80) s += ", blinking";
  return s;
}

void append_glyph(std::string& out, std::uint8_t ch) {
  // Bytes outside printable ASCII go through the glyph table, so control bytes and 7F appear as
  // pictures and cannot break a line of the file.
  if (ch >= 0x20 && ch < 0x7F)
    out += static_cast<char>(ch);
  else
    pc::terminal::append_utf8(out, ch == 0 ? shown_nul : pc::terminal::cp437_to_unicode(ch));
}

// One UTF-8 character from `s` at `i` (advanced past it); -1 when the bytes are not UTF-8.
long next_code_point(const std::string& s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The leading bits of the first byte tell how many continuation bytes follow. 9 stands for a
  // byte that cannot start a character.
  const std::size_t extra = b < 0x80         ? 0
                            : (b >> 5) == 6  ? 1
                            : (b >> 4) == 14 ? 2
                            : (b >> 3) == 30 ? 3
                                             : 9;
  // The last continuation byte is at i + extra, so this also rejects a character cut off by the
  // end of the string.
  if (extra == 9 || i + extra >= s.size()) return -1;
  // The mask keeps the payload of the first byte: 1F, 0F or 07 for one, two or three further
  // bytes. E2 96 92 has two, so it starts with 2, becomes 96 after the second byte and 2592 after
  // the third.
  long cp = extra == 0 ? b : b & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return -1;
    cp = cp << 6 | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// A row's text back to CP437 cells; false when a glyph is not in the code page.
bool decode_row(const std::string& utf8, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < utf8.size();) {
    const long cp = next_code_point(utf8, i);
    if (cp < 0) return false;
    if (cp == shown_nul) {
      out.push_back(0);
      continue;
    }
    const int ch = pc::terminal::unicode_to_cp437(static_cast<char32_t>(cp));
    if (ch < 0) return false;
    out.push_back(static_cast<std::uint8_t>(ch));
  }
  return true;
}

std::string between_bars(const std::string& line, bool& ok) {
  // The length test keeps a lone bar from counting as both the opening and the closing one. Bars
  // inside the row are left alone, since just the outer two are removed.
  ok = line.size() >= 2 && line.front() == '|' && line.back() == '|';
  return ok ? line.substr(1, line.size() - 2) : std::string();
}

std::string row_glyphs(const Screen& s, int row) {
  std::string out;
  for (int c = 1; c <= s.columns; ++c) append_glyph(out, s.char_at(c, row));
  return out;
}

std::string cell_text(const Screen& s, int column, int row) {
  std::string glyph;
  append_glyph(glyph, s.char_at(column, row));
  const std::uint8_t a = s.attr_at(column, row);
  return "'" + glyph + "' " + hex2(a) + " (" + describe(a) + ")";
}

}  // namespace

// A first pass over the cells gives each attribute its symbol in order of appearance, and a second
// writes the sections. The same screen therefore gives the same file, and a diff shows real
// changes. The title must be a single line, because the parser skips just lines that begin with #.
std::optional<std::string> golden_file_text(const Screen& screen, const std::string& title) {
  std::map<std::uint8_t, char> symbol_of{{0x07, '.'}};
  // The grey on black entry comes first and is listed in the legend even when no cell uses it.
  std::vector<std::uint8_t> order{0x07};
  for (const Screen::Cell& cell : screen.cells)
    if (!symbol_of.count(cell.attr)) {
      // Entry 0 uses the dot, which is not in symbols, hence the minus one: the first new
      // attribute finds order.size() at 1 and gets symbols[0], the letter a.
      if (order.size() - 1 >= symbols.size()) return std::nullopt;
      symbol_of[cell.attr] = symbols[order.size() - 1];
      order.push_back(cell.attr);
    }
  std::ostringstream out;
  out << "# " << title << "\n";
  out << "screen " << screen.columns << "x" << screen.rows << " cursor " << screen.cursor_column
      << "," << screen.cursor_row << "\n";
  out << "legend\n";
  // Walking order rather than the map keeps the legend in order of first appearance instead of
  // attribute value.
  for (std::uint8_t a : order)
    out << "  " << symbol_of[a] << " " << hex2(a) << " " << describe(a) << "\n";
  out << "text\n";
  for (int r = 1; r <= screen.rows; ++r) out << "|" << row_glyphs(screen, r) << "|\n";
  out << "attributes\n";
  for (int r = 1; r <= screen.rows; ++r) {
    out << "|";
    for (int c = 1; c <= screen.columns; ++c) out << symbol_of[screen.attr_at(c, r)];
    out << "|\n";
  }
  return out.str();
}

// Works through the sections in file order with at as the current line. The result is built in a
// local screen, so on failure the caller's screen is unchanged and error holds the reason.
bool parse_golden_file(const std::string& text, Screen& screen, std::string& error) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A comment is a line with # in its first column. The symbol # does not clash with that, as
  // legend entries are indented and rows start with a bar.
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("#")) lines.push_back(line);
  std::size_t at = 0;
  // at is captured by reference, so the message names the line reached at the time of the failure.
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(at + 1) + " (not counting comments): " + why;
    return false;
  };
  int columns = 0, rows = 0, cx = 0, cy = 0;
  // The limits on both sizes keep the cell count small and positive before it is used to size the
  // vector.
  if (lines.empty() ||
      std::sscanf(lines[0].c_str(), "screen %dx%d cursor %d,%d", &columns, &rows, &cx, &cy) != 4 ||
      columns < 1 || columns > 255 || rows < 1 || rows > 255)
    return fail("expected \"screen COLUMNSxROWS cursor C,R\"");
  at = 1;
  if (at >= lines.size() || lines[at] != "legend") return fail("expected \"legend\"");
  std::map<char, std::uint8_t> attr_of;
  for (++at; at < lines.size() && lines[at] != "text"; ++at) {
    unsigned value = 0;
    char symbol = 0;
    // The leading blank in the format skips the indent, and the description is not read: "  a 1E
    // yellow on blue" gives the symbol a and the value 1E.
    if (std::sscanf(lines[at].c_str(), " %c %2x", &symbol, &value) != 2)
      return fail("expected a legend entry \"  SYMBOL HEX description\"");
    attr_of[symbol] = static_cast<std::uint8_t>(value);
  }
  if (at >= lines.size()) return fail("expected \"text\"");
  Screen s;
  s.columns = columns;
  s.rows = rows;
  s.cursor_column = cx;
  s.cursor_row = cy;
  s.cells.resize(static_cast<std::size_t>(rows * columns));
  for (int r = 1; r <= rows; ++r) {
    // at still points to the section heading or the previous row, so it moves on before it is
    // used.
    ++at;
    bool ok = false;
    if (at >= lines.size()) return fail("the text has too few rows");
    std::vector<std::uint8_t> chars;
    // between_bars() runs first, as the argument, and sets ok. Without bars it returns an empty
    // string that decodes without error, so ok has to be tested as well.
    if (!decode_row(between_bars(lines[at], ok), chars) || !ok)
      return fail("a text row is not |...| of CP437 glyphs");
    // This counts decoded cells, not bytes, because one glyph may take up to three bytes in the
    // file.
    if (chars.size() != static_cast<std::size_t>(columns))
      return fail("a text row has " + std::to_string(chars.size()) + " cells, not " +
                  std::to_string(columns));
    // Cells are stored row by row while positions count from 1: column 3 of row 2 on an 80-column
    // screen is cell 82.
    for (int c = 1; c <= columns; ++c) s.cells[(r - 1) * columns + (c - 1)].ch = chars[c - 1];
  }
  if (++at >= lines.size() || lines[at] != "attributes") return fail("expected \"attributes\"");
  for (int r = 1; r <= rows; ++r) {
    ++at;
    bool ok = false;
    if (at >= lines.size()) return fail("the attributes have too few rows");
    const std::string row = between_bars(lines[at], ok);
    // Attribute symbols are single ASCII characters, so here the byte length is the number of
    // cells.
    if (!ok || row.size() != static_cast<std::size_t>(columns))
      return fail("an attribute row is not |...| of " + std::to_string(columns) + " symbols");
    for (int c = 1; c <= columns; ++c) {
      auto it = attr_of.find(row[c - 1]);
      if (it == attr_of.end())
        return fail(std::string("symbol '") + row[c - 1] + "' is not in the legend");
      s.cells[(r - 1) * columns + (c - 1)].attr = it->second;
    }
  }
  screen = std::move(s);
  return true;
}

::testing::AssertionResult matches_golden(const Screen& screen, const std::string& path,
                                          const std::string& title) {
  const char* regenerate = std::getenv("DROVAN_REGENERATE_GOLDEN");
  // Just the value 1 switches to writing; with anything else in the variable the comparison runs.
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    const std::optional<std::string> text = golden_file_text(screen, title);
    if (!text)
      return ::testing::AssertionFailure()
             << "the screen uses more attributes than a golden file's legend holds";
    // The first golden screen of a new group may name a directory that does not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out) return ::testing::AssertionFailure() << "could not write " << path;
    std::cout << "[ golden   ] wrote " << path << "\n";
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return ::testing::AssertionFailure()
           << "no golden screen " << path
           << " (DROVAN_REGENERATE_GOLDEN=1 writes it from the screen as it is now)";
  const std::string text(std::istreambuf_iterator<char>(in), {});
  Screen want;
  std::string error;
  if (!parse_golden_file(text, want, error))
    return ::testing::AssertionFailure() << path << ": " << error;

  std::ostringstream diff;
  // A size mismatch ends the comparison here, because the loops below use one screen's size to
  // index both.
  if (want.columns != screen.columns || want.rows != screen.rows)
    return ::testing::AssertionFailure()
           << path << ": the screen is " << screen.columns << "x" << screen.rows
           << ", the golden one " << want.columns << "x" << want.rows;
  // A wrong cursor is noted in diff and the comparison goes on, so one run shows cursor and cell
  // faults together.
  if (want.cursor_column != screen.cursor_column || want.cursor_row != screen.cursor_row)
    diff << "cursor: want " << want.cursor_column << "," << want.cursor_row << ", got "
         << screen.cursor_column << "," << screen.cursor_row << "\n";
  int rows_differing = 0;
  for (int r = 1; r <= screen.rows; ++r) {
    std::string marks;
    std::vector<int> columns;
    for (int c = 1; c <= screen.columns; ++c) {
      const bool same =
          want.at(c, r).ch == screen.at(c, r).ch && want.at(c, r).attr == screen.at(c, r).attr;
      // One mark per cell, written after eight blanks to match the width of the "want" and "got"
      // prefixes, puts each ^ under its column.
      marks += same ? ' ' : '^';
      if (!same) columns.push_back(c);
    }
    if (columns.empty()) continue;
    ++rows_differing;
    diff << "row " << r << ":\n  want |" << row_glyphs(want, r) << "|\n  got  |"
         << row_glyphs(screen, r) << "|\n        " << marks << "\n";
    // Four cells are spelled out and the rest counted: with six differences the row ends with "(2
    // more cells in this row)".
    for (std::size_t k = 0; k < columns.size() && k < 4; ++k)
      diff << "  column " << columns[k] << ": want " << cell_text(want, columns[k], r) << ", got "
           << cell_text(screen, columns[k], r) << "\n";
    if (columns.size() > 4) diff << "  (" << columns.size() - 4 << " more cells in this row)\n";
  }
  // An empty diff means both the cursor and the cells agree. A cursor fault alone still fails,
  // with 0 differing rows.
  if (diff.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the screen differs from " << path << " in " << rows_differing << " rows\n"
         << diff.str()
         << "(if the screen was changed on purpose: DROVAN_REGENERATE_GOLDEN=1 rewrites it)";
}

}  // namespace session
