/*
 * Builds ANSI escape sequences as strings and either hands them to write_text or splices them into
 * a text in place of its colour codes. The colour builders leave off the final "m", so a
 * foreground and a background can be joined into one sequence before the caller closes it. Both
 * translators scan a view of the text, collect the output in a separate string and assign it back
 * at the end. The ANSI setting is read when a code or colour is handled, while the row lookup
 * itself does not look at it.
 */
#include "output/colour_codes.h"

#include <cctype>
#include <string>

#include "output/host_values.h"
#include "output/output_path.h"
#include "output/output_settings.h"

namespace output {

namespace {

constexpr char esc = 27;

// The mask keeps the index within the eight digits whatever the caller passes: 12 gives the digit
// of 4, which is '1'.
char digit(int pc_colour) {
  return ansi_colour_digits[pc_colour & 7];
}

bool is_hex_upper(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
// Holds only for characters is_hex_upper accepts; a lower-case letter would give a number above
// 15.
int hex_value(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

}  // namespace

PString colour_to_ansi(std::uint8_t colour) {
  PString s;
  s += esc;
  s += '[';
  if (colour >= 128) {
    s += "5;";
    colour -= 128;
  } else {
    s += "0;";
  }
  if (colour > 7) {
    s += "1;";
    colour -= 8;
  }
  s += '3';
  s += digit(colour);
  return s;
}

PString background_to_ansi(std::uint8_t colour, bool continuing) {
  PString s;
  if (continuing) {
    s += ";4";
  } else {
    s += esc;
    s += "[4";
  }
  s += digit(colour);
  return s;
}

void set_colour(std::uint8_t foreground, std::uint8_t background) {
  if (!output_settings().ansi_enabled) return;
  // Both parts go out as one sequence: foreground 15 on background 1 sends ESC "[0;1;37;44m".
  write_text(colour_to_ansi(foreground) + background_to_ansi(background, true) + "m");
}

void set_foreground(std::uint8_t colour) {
  if (!output_settings().ansi_enabled) return;
  write_text(colour_to_ansi(colour) + "m");
}

// The sequence takes the row first, so x = 10, y = 5 sends ESC "[5;10H".
void goto_xy(std::uint8_t x, std::uint8_t y) {
  PString s;
  s += esc;
  s += '[';
  s += std::to_string(y);
  s += ';';
  s += std::to_string(x);
  s += 'H';
  write_text(s);
}

void clear_to_eol() {
  write_text(PString("\x1b[K"));
}
void save_cursor() {
  write_text(PString("\x1b[s"));
}
void restore_cursor() {
  write_text(PString("\x1b[u"));
}

void translate_pipe_codes(PString& text) {
  std::string result;
  // This view looks into text itself, so text must stay unchanged until the loop is done with it.
  std::string_view rest = text.view();
  for (auto p = rest.find('|'); p != std::string_view::npos; p = rest.find('|')) {
    bool code = p + 2 < rest.size() && rest[p + 1] >= '0' && rest[p + 1] <= '5' &&
                rest[p + 2] >= '0' && rest[p + 2] <= '9';
    if (!code) {
      // Not a code: the bar stays as an ordinary character.
      result.append(rest.substr(0, p + 1));
      // Only the bar is passed over, so a code right behind it is still found: "||07" keeps one
      // bar and then translates "|07".
      rest.remove_prefix(p + 1);
      continue;
    }
    int n = (rest[p + 1] - '0') * 10 + (rest[p + 2] - '0');
    result.append(rest.substr(0, p));
    // The code is dropped before the ANSI check, which is how it disappears for a caller without
    // ANSI.
    rest.remove_prefix(p + 3);
    if (!output_settings().ansi_enabled) continue;
    if (n <= 15) {
      result.append((colour_to_ansi(static_cast<std::uint8_t>(n)) + "m").view());
    } else if (n >= 20 && n <= 35) {
      // Codes 20 to 35 are colours 0 to 15 blinking: "|32" becomes 140, giving ESC "[5;1;31m".
      result.append((colour_to_ansi(static_cast<std::uint8_t>(n - 20 + 128)) + "m").view());
    } else if (n >= 40 && n <= 47) {
      result.append((background_to_ansi(static_cast<std::uint8_t>(n - 40), false) + "m").view());
    } else if (n >= 51 && n <= 54) {
      result.append(host_values().host_colour(n - 50).view());
    }
    // 16..19, 36..39, 48..50, 55..59 stand for nothing.
  }
  result.append(rest);
  text.assign(result);
}

bool colour_code_row(char group, char foreground, PString& text) {
  // Emptied first, so a key without a row leaves no old text behind.
  text.clear();
  if (group < '0' || group > '9' || !is_hex_upper(foreground)) return false;
  int g = group - '0';
  int f = hex_value(foreground);
  const char* w = f <= 7 ? "0;" : "1;";
  auto add = [&](std::string_view s) { text += s; };
  auto add_digit = [&](int colour) { text += digit(colour); };
  if (g == 0) {
    add("\x1b[0m\x1b[");
    add(w);
    add("3");
    add_digit(f % 8);
    add("m");
  } else if (g <= 7) {
    // Foreground F sets bold and the background but names no foreground colour: "1F" gives ESC
    // "[0;1;44m", while "1E" gives ESC "[1;33;44m".
    if (f == 15) {
      add("\x1b[0;1;4");
      add_digit(g);
      add("m");
    } else {
      add("\x1b[");
      add(w);
      add("3");
      add_digit(f % 8);
      add(";4");
      add_digit(g);
      add("m");
    }
  } else if (g == 8) {
    if (f == 8) {
      add("\x1b[1;30m\x1b[5m");
    } else {
      add("\x1b[0;3");
      add_digit(f % 8);
      add("m\x1b[5m");
    }
  } else {  // group 9
    // Group 9 holds no colour pairs: 0 resets the attributes, and 1 to 4 fetch the host's own
    // colour texts.
    if (f == 0) {
      add("\x1b[00m");
    } else if (f <= 4) {
      text = host_values().host_colour(f);
    } else {
      return false;
    }
  }
  return true;
}

void translate_colour_codes(PString& text) {
  std::string result;
  std::string_view rest = text.view();
  for (auto p = rest.find('@'); p != std::string_view::npos; p = rest.find('@')) {
    bool code =
        p + 3 < rest.size() && (rest[p + 1] == 'X' || rest[p + 1] == 'x') && rest[p + 2] >= '0' &&
        rest[p + 2] <= '9' &&
        is_hex_upper(static_cast<char>(std::toupper(static_cast<unsigned char>(rest[p + 3]))));
    if (!code) {
      result.append(rest.substr(0, p + 1));
      rest.remove_prefix(p + 1);
      continue;
    }
    // The key is matched as written: "@X0a" has no row and is simply removed.
    char group = rest[p + 2], foreground = rest[p + 3];
    result.append(rest.substr(0, p));
    // All four characters go before the lookup, so a key without a row, such as "@X95", also
    // vanishes from the text.
    rest.remove_prefix(p + 4);
    PString row;
    if (output_settings().ansi_enabled && colour_code_row(group, foreground, row))
      result.append(row.view());
  }
  result.append(rest);
  text.assign(result);
}

}  // namespace output
