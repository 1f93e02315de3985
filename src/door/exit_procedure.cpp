/*
 * Puts the door's clean-up into the chain of procedures the runtime calls when the program ends.
 * init_exit_procedure clears the saved link, install_door_exit_procedure saves the current head of
 * the chain and takes its place, and door_exit_procedure restores that head before doing its own
 * work. After a run-time error it also shows a screen whose text comes from the two code tables
 * here. It relies on the door state and on startup_screen for what has to be released and
 * restored.
 */
#include "door/exit_procedure.h"

#include <string>

#include "door/door_port.h"
#include "door/door_state.h"
#include "door/drop_files.h"
#include "door/screen_ops.h"
#include "door/startup.h"
#include "output/colour_codes.h"
#include "output/output_path.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace kit {

namespace {

pc::runtime::ExitProcedure previous_exit_procedure = nullptr;

// The default argument is a view with a null data pointer, so empty text becomes a fresh empty
// PString instead of being passed on.
void line(std::string_view text = {}) {
  output::write_line(text.empty() ? PString() : PString(text));
}

}  // namespace

void init_exit_procedure() {
  previous_exit_procedure = nullptr;
}

// To be called once: a second call would save door_exit_procedure as its own predecessor and the
// chain would lead back to itself.
void install_door_exit_procedure() {
  previous_exit_procedure = pc::runtime::exit_procedure();
  pc::runtime::set_exit_procedure(door_exit_procedure);
}

// The classes are whole ranges, wider than the list in error_text: code 18 is still a "DOS ERROR"
// although it has no text of its own. Zero, negative codes and codes from 250 up fall through to
// the last line.
std::string_view error_class_text(int code) {
  if (code >= 1 && code <= 99) return "DOS ERROR";
  if (code >= 100 && code <= 149) return "I/O ERROR";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR";
  if (code >= 200 && code <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

std::string_view error_text(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Bad file handle";
    case 12:
      return "Bad file access code";
    case 15:
      return "Bad drive number";
    case 16:
      return "Can't remove current dir";
    case 17:
      return "Can't rename across drives";
    case 100:
      return "Disk read error, read past eof on Typed File";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Bad numeric format";
    case 150:
      return "Disk is write-protected";
    case 151:
      return "Unknown diskette unit";
    case 152:
      return "Drive not ready";
    case 153:
      return "Unknown command";
    case 154:
      return "CRC error in data";
    case 155:
      return "Bad drive request structure length";
    case 156:
      return "Disk seek error";
    case 157:
      return "Unknown diskette type";
    case 158:
      return "Sector not found";
    case 159:
      return "Printer out of paper";
    case 160:
      return "Device write fault";
    case 161:
      return "Device read fault";
    case 162:
      return "Hardware failure";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check";
    case 202:
      return "Stack overflow";
    case 203:
      return "Heap overflow (Not enough memory to run)";
    case 204:
      return "Bad pointer operation";
    case 205:
      return "Floating point overflow";
    case 206:
      return "Floating point underflow";
    case 207:
      return "Bad floating point operation";
    default:
      return "Unkown.";
  }
}

// Code 103 gives "  I/O ERROR: File not open".
void describe_error(std::uint8_t code) {
  std::string text = "  ";
  text += error_class_text(code);
  text += ": ";
  text += error_text(code);
  line(text);
}

void show_error_screen(int code) {
  const std::string program = pc::runtime::program_path();
  // Set before the clear, so the screen does not start in whatever colour the door last used.
  output::set_colour(7, 0);
  clear_screen();
  line();
  line("  DROVAN has intercepted a run-time error!");
  line();
  line("  Exception: Your computer has attempted to execute an invalid");
  line("  instruction due to an error in one of your programs,");
  line("  namely: " + program);
  line();
  line("  This is NOT a DROVAN error, but DROVAN is reporting the error so");
  line("  you will know what program caused the error and so you can take");
  line("  appropriate steps to prevent this same error from occuring again.");
  line();
  line("  Please write down the information below and contact the publisher");
  line("  of " + program + " so they may correct the problem. ");
  line("  It might also be a good idea to write down WHEN this error occures,");
  line("  it may be valuable information for the programmer.");
  line();
  // The heading is 7 + 21 + 37 = 65 characters wide after the indent, the same as the closing rule
  // below; a change to its text needs the counts adjusted. C4 is the horizontal line of the PC
  // character set.
  line("  " + std::string(7, '\xC4') + "[ ERROR INFORMATION ]" + std::string(37, '\xC4'));
  // Only the low byte is described: 258 would be shown as code 2.
  describe_error(static_cast<std::uint8_t>(code));
  line("  " + std::string(65, '\xC4'));
  line();
}

void door_exit_procedure() {
  // Done first, so an error raised in the steps below goes to the earlier procedure and does not
  // enter this one again.
  pc::runtime::set_exit_procedure(previous_exit_procedure);
  // The records reach the disk before the error screen and the port release, so trouble in either
  // cannot keep them from being saved.
  save_drop_files();
  // The error address tells a run-time error from a normal end with a nonzero exit code, which
  // gets no screen.
  if (door.error_screen_enabled && pc::runtime::error_address() != nullptr) {
    show_error_screen(pc::runtime::exit_code());
    // With code and address cleared, whatever runs after this procedure sees an ordinary end with
    // code 0.
    pc::runtime::set_exit_code(0);
    pc::runtime::set_error_address(nullptr);
  }
  // Comes after the error screen, which still needs the port to reach the caller. The port is null
  // when the program ends before one was set.
  if (!door.local_mode && door.port != nullptr) release_door_port();
  pc::dos::set_file_mode(pc::dos::access_read_write | pc::dos::share_compat);
  const StartupScreen& screen = startup_screen;
  if (pc::console::video_mode() != screen.mode || pc::console::font_8x8() != screen.font_8x8)
    pc::console::set_mode(screen.mode, screen.font_8x8);
  pc::console::set_text_attr(screen.attr);
}

}  // namespace kit
