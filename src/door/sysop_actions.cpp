#include "door/sysop_actions.h"

#include <random>

#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/keys.h"
#include "door/screen_ops.h"
#include "door/status_bar.h"
#include "exec/env_table.h"
#include "exec/exec_with_swap.h"
#include "output/colour_codes.h"
#include "output/display_file.h"
#include "output/local_cursor.h"
#include "output/output_path.h"
#include "output/text_format.h"
#include "pc/console.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "serial/com_port.h"
#include "serial/port_layer.h"
#include "serial/port_status.h"
#include "serial/timers.h"

namespace kit {

const char* const send_file_title = "[ ^Enter path & filename of the file to send, Esc=Quit ^]";
const char* const type_file_title = "[ ^Enter path + filename to display or Esc to quit^ ]";
const char* const shell_prompt = "PROMPT=Type \"EXIT\" to return to DROVAN Version 2.66$_$p$g";

namespace {

namespace con = pc::console;

struct SysopActionsState {
  bool many_lines = false;
  // The UART registers and vector kept while a child program runs.
  serial::SavedUartState suspended_uart;
  // Alt-G's characters. A small engine: a Mersenne twister's 5 KiB of state would be written
  // at every start and stay resident for a key the sysop may never press.
  std::minstd_rand random{std::random_device{}()};
};
SysopActionsState actions;

PString display_file_name(const char* name) {
  return PString(bbs_config.display_directory()) + name;
}

}  // namespace

void init_sysop_actions() {
  actions = SysopActionsState();
}

bool many_lines_mode() {
  return actions.many_lines;
}
void reset_screen_lines_mode() {
  actions.many_lines = false;
}

void toggle_screen_lines() {
  const std::uint8_t attr = con::text_attr();
  std::uint16_t cx = 0xFFFF;
  const bool can_show_more = con::ega_information(cx);
  if (!can_show_more || actions.many_lines) {
    con::set_mode(door.monochrome ? 7 : 3, false);
    actions.many_lines = false;
  } else {
    con::set_mode(3, true);
    actions.many_lines = true;
  }
  con::set_text_attr(attr);
  set_bar_window_after_mode_change();
}

void chat() {
  output::display_file(display_file_name("CHATSTART"), false);
  std::uint8_t k;
  do {
    k = get_key();
    if (k == key::backspace) output::write_text("\x1b[1D ");
    if (k == key::enter) new_line();
    // Still waiting after the key: it came from the caller, not the local keyboard.
    PString colour =
        door.waiting_for_key ? bbs_config.chat_colour_user() : bbs_config.chat_colour_sysop();
    output::write_text(colour + static_cast<char>(k));
  } while (k != key::escape);
  output::display_file(display_file_name("CHATEND"), false);
}

void throw_out() {
  output::set_colour(15, 0);
  clear_screen();
  output::write_line("\x07");
  output::write_line("The Sysop is throwing you uut of the door!");
  output::write_line("Standby as control returns to " + bbs_config.board_name());
  for (int i = 5; i >= 1; --i) {
    output::write_text(PString::of(static_cast<char>('0' + i)) + " ");
    serial::delay_ms(200);
  }
  output::write_text("Poff!");
  pc::runtime::halt(1);
}

void send_garbage() {
  std::uniform_int_distribution<int> count(8, 22), code(33, 254);
  PString garbage;
  for (int n = count(actions.random); n > 0; --n)
    garbage.push_back(static_cast<char>(code(actions.random)));
  output::write_text(garbage);
}

void lockout() {
  door_file.set_security_level(0);
  output::display_file(display_file_name("LOCKOUT"), false);
  disconnect_and_exit();
}

namespace {

// What the caller was sent last ("SysOp has left the building...") goes out before the port
// falls quiet for the child, not after it; bounded, so a held line cannot stop the shell.
void send_pending_output(serial::ComPort* port) {
  constexpr std::int32_t limit_ticks = 10;
  const std::uint16_t status = serial::port_status;
  serial::Timer timer;
  serial::timer_start(timer, limit_ticks);
  serial::drain_output(port, limit_ticks);
  while (!serial::transmitter_empty(port) && !serial::timer_expired(timer)) pc::idle();
  // The host side of the line passes on what the UART gave it only at a service round that
  // looks at it in full, and nothing services it while the child runs. An idle is not sure to
  // be one (after an interrupt it may return at once with a quick look, and the bytes would
  // wait for the shell's end): the lines are looked at in full here.
  pc::look_at_lines();
  serial::port_status = status;
}

}  // namespace

std::uint16_t run_command(const PString& command) {
  const bool suspend = !door.local_mode && door.port != nullptr;
  if (suspend) {
    send_pending_output(door.port);
    save_uart_state(door.port, actions.suspended_uart);
    deactivate_port(door.port, true);
  }
  PString arguments;
  if (!command.empty()) arguments = "/C " + command;
  std::uint16_t result = exec::exec_with_swap(
      "", arguments, exec::swap_ems | exec::swap_xms | exec::swap_disk | exec::no_preextend_remote,
      0xFFFF, true);
  if (suspend) {
    restore_uart_state(door.port, actions.suspended_uart);
    activate_port(door.port, true);
  }
  return result;
}

void dos_shell() {
  output::write_text("SysOp has left the building...");
  exec::set_env(shell_prompt);
  // A Unix shell reads PS1 where COMMAND.COM reads PROMPT; it leaves with "exit".
  // A real line end and $PWD: sh expands no backslash escapes, bash and sh both expand $PWD.
  exec::set_env("PS1=Type \"exit\" to return to DROVAN Version 2.66\n$PWD> ");
  run_command("");
  output::discard_pending_input();
  output::write_text("Thnx for waiting.");
}

PString prompt_file_name(const PString& title) {
  show_bar(" " + output::centre_text(title, 80, '\xC4'),
           " [^" + PString::repeat('\xFA', 76) + "^]");
  const int saved_x = con::where_x(), saved_y = con::where_y();
  const std::uint8_t saved_attr = con::text_attr();
  const std::uint8_t attr = static_cast<std::uint8_t>((door.bar_highlight_colour & 0x8F) |
                                                      ((door.bar_background & 7) << 4));
  int column = 3;
  output::set_cursor_position(static_cast<std::uint8_t>(column), 2);

  PString name;
  for (;;) {
    const std::uint8_t k = pc::keyboard::read_char();
    if (k == key::enter) break;
    if (k == key::escape) {
      name.clear();
      break;
    }
    if (k == key::backspace) {
      if (!name.empty()) {
        name.pop_back();
        --column;
        con::put_cell(column, 2, con::Cell{0xFA, attr});
        output::set_cursor_position(static_cast<std::uint8_t>(column), 2);
      }
    } else if (k >= 32 && k <= 154 && name.size() < 76) {
      name.push_back(static_cast<char>(k));
      con::put_cell(column, 2, con::Cell{k, attr});
      ++column;
      output::set_cursor_position(static_cast<std::uint8_t>(column), 2);
    }
  }

  con::set_text_attr(saved_attr);
  con::goto_xy(saved_x, saved_y);
  show_bar_page(door.bar_page);
  return name;
}

}  // namespace kit
