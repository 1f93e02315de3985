// The sysop's terminal: shows the console on a real terminal with ncursesw (CP437 as Unicode,
// 16 foreground and 8 background colours, redrawing only what changed) and turns the
// terminal's keys into BIOS key codes and shift flags for pc/keyboard.
//
// Headless when standard output is not a terminal or DROVAN_CONSOLE=none; DROVAN_CONSOLE may
// name a tty device. The terminal is taken over lazily, at the first drawing; when the program
// ends it is back in its normal mode with the last screen still on it and the cursor below.
#pragma once

#include <cstdint>
#include <string>

namespace pc::terminal {

enum class Mode { headless, tty };

// Chooses the mode from DROVAN_CONSOLE and standard output (called by machine init).
void configure(const std::string& console_setting);
Mode mode();
bool active();  // the terminal is taken over

// Draws what changed (a service point runs it when the console's generation moved).
void refresh();

// Hands the terminal to a child program (normal mode, screen left as it is) and takes it back
// afterwards, redrawing the whole console.
void suspend();
void resume();

// Gives the terminal back for good (exit).
void shutdown();

// Rings the sysop's terminal bell while the terminal is taken over (the speaker's tones).
void bell();

// The console's screen as UTF-8 text lines (trailing blanks and blank rows at the bottom left
// out), with SGR colours when `colour` is set: what stays on the terminal after the program.
std::string screen_text(bool colour);

// CP437 byte -> Unicode code point as the screen shows it (0x00-0x1F and 0x7F as glyphs).
char32_t cp437_to_unicode(std::uint8_t ch);
// The same for text (what the output translates when it goes to standard output): control
// characters CR, LF, BS, BEL, TAB, ESC stay as they are.
std::string cp437_text_to_utf8(const std::string& text);

}  // namespace pc::terminal
