// zsend [--fossil] [--baud N] [--] FILE...: the door's ZMODEM sender as a program of its own.
// The files go to the receiver on the line of DROVAN_COM1 (standard input and output when it
// is not set, so socat or a BBS can put the program on any link), through the UART driver or
// the resident FOSSIL driver as the door runs them.
// Names may hold DOS wildcards. Progress and errors go to standard error; the exit code is 0
// when every file arrived.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "serial/com_port.h"
#include "serial/drivers.h"
#include "serial/port_layer.h"
#include "serial/port_status.h"
#include "serial/timers.h"
#include "serial/uart_driver.h"
#include "tool_options.h"
#include "transfer/zmodem.h"

namespace status = serial::status;

namespace {

// The door's port settings.
constexpr std::uint16_t ring_size = 5000;
constexpr std::uint16_t flow_full_mark = 4000, flow_resume_mark = 500, flow_options = 10;

std::vector<std::string> masks;
std::size_t mask_index = 0;
int files_begun = 0, files_done = 0, files_skipped = 0, files_aborted = 0;
std::vector<std::string> unmatched;

// DOS names for the framework, which splits directories at ':' and '\'.
std::string dos_name(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Every file of every mask, in the order given, in one session.
bool next_of_all_masks(transfer::TransferProtocol& p, ShortString<79>& name) {
  while (mask_index < masks.size()) {
    if (transfer::find_next_file(p, name)) return true;
    if (p.first_search) unmatched.push_back(masks[mask_index]);  // nothing matched at all
    if (++mask_index < masks.size()) {
      transfer::set_file_mask(p, PString(masks[mask_index]));
      p.first_search = true;
    }
  }
  serial::port_status = 0;
  return false;
}

void log_event(transfer::TransferProtocol& p, std::uint16_t event) {
  std::string name(transfer::get_file_name(p).view());
  switch (event) {
    case transfer::log_file_begins:
      ++files_begun;
      break;
    case transfer::log_file_received:
      ++files_done;
      std::fprintf(stderr, "\r%-20s %10d bytes sent%20s\n", name.c_str(),
                   transfer::get_file_size(p), "");
      break;
    case transfer::log_file_skipped:
      ++files_skipped;
      std::fprintf(stderr, "\r%-20s skipped by the receiver%20s\n", name.c_str(), "");
      break;
    case transfer::log_file_aborted:
      ++files_aborted;
      std::fprintf(stderr, "\r%-20s aborted after %d bytes%20s\n", name.c_str(),
                   transfer::get_bytes_transferred(p), "");
      break;
  }
}

// The progress line, ten times a second at most: a status comes with every block, and each
// line is a write to an unbuffered stderr.
void show_progress(transfer::TransferProtocol& p, bool starting, bool ending) {
  if (starting || ending) return;
  static std::chrono::steady_clock::time_point last_shown;
  const auto now = std::chrono::steady_clock::now();
  const bool whole = transfer::get_bytes_transferred(p) >= transfer::get_file_size(p);
  if (now - last_shown < std::chrono::milliseconds(100) && !whole) return;
  last_shown = now;
  std::int32_t seconds = serial::ticks_to_seconds(transfer::get_elapsed_ticks(p));
  std::int32_t sent = transfer::get_bytes_transferred(p) - transfer::get_initial_offset(p);
  std::int32_t rate = seconds > 0 ? sent / seconds : 0;
  std::fprintf(stderr, "\r%-20s %10d/%-10d %8d B/s %5u errors",
               std::string(transfer::get_file_name(p).view()).c_str(),
               transfer::get_bytes_transferred(p), transfer::get_file_size(p), rate,
               transfer::get_total_errors(p));
}

const char* outcome_text(std::uint16_t code) {
  switch (status::base(code)) {
    case status::cancelled:
      return "cancelled";
    case status::no_file:
      return "no file to send";
    case status::receiver_silent:
      return "the receiver never answered";
    case status::buffer_full:
      return "the line stopped taking data";
    case status::timed_out:
      return "the receiver stopped answering";
    case status::bad_header_crc:
      return "the receiver's answers kept arriving damaged";
    case status::no_memory:
      return "out of memory";
    case status::base(status::output_ring_too_small):
      return "the port's output buffer is too small";
    default:
      return "transfer failed";
  }
}

constexpr char usage_text[] =
    "usage: zsend [--fossil] [--baud N] [--] FILE...\n"
    "       zsend --help | --version\n"
    "Sends the files by ZMODEM on the line of DROVAN_COM1 (default: standard input and\n"
    "output), through the UART driver, or the FOSSIL driver with --fossil (or\n"
    "DROVAN_ZSEND_DRIVER=fossil). Names may hold DOS wildcards; progress and errors go to\n"
    "standard error.\n"
    "  --baud N  sets the port to N bit/s first (the UART: 10 to 115200; the FOSSIL: 300 to\n"
    "            38400), which a paced line (DROVAN_COM1=fd:N,pace) and a serial port keep;\n"
    "            without it the port stays as it was handed over\n"
    "Exit codes: 0 every file arrived, 1 a name matched nothing or a file was skipped or\n"
    "aborted, 2 usage, 3 the port could not be opened or set to the bit rate.\n";

// "--baud N" as one option, "--baud=N", so the rate is never taken for a file name.
std::vector<char*> joined_baud_options(int argc, char** argv, std::vector<std::string>& kept) {
  std::vector<char*> out{argv[0]};
  kept.reserve(std::size_t(argc));
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") options_end = true;
    if (!options_end && arg == "--baud" && i + 1 < argc) {
      kept.push_back("--baud=" + std::string(argv[++i]));
      out.push_back(kept.back().data());
      continue;
    }
    out.push_back(argv[i]);
  }
  return out;
}

// A bit rate of digits only, 10 to 115200; 0 when it is not one.
std::int32_t parse_baud(const std::string& text) {
  if (text.empty() || text.size() > 6) return 0;
  std::int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 10 && value <= 115200 ? value : 0;
}

// True when some file matches the DOS name or wildcard.
bool matches_a_file(const std::string& mask) {
  pc::dos::SearchRec found;
  return pc::dos::find_first(mask,
                             pc::dos::attr_read_only | pc::dos::attr_hidden | pc::dos::attr_system |
                                 pc::dos::attr_archive,
                             found) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The driver as the door would take it: the UART's own by default, the resident FOSSIL
  // driver with --fossil or DROVAN_ZSEND_DRIVER=fossil.
  const char* driver_setting = std::getenv("DROVAN_ZSEND_DRIVER");
  bool use_fossil = driver_setting != nullptr && std::string(driver_setting) == "fossil";
  std::int32_t baud = 0;  // 0: the port as it was handed over
  std::vector<std::string> joined;
  std::vector<char*> arguments = joined_baud_options(argc, argv, joined);
  const tool::Arguments args = tool::split_arguments(int(arguments.size()), arguments.data());
  for (const std::string& option : args.options) {
    if (option == "--fossil") {
      use_fossil = true;
      continue;
    }
    if (option.rfind("--baud=", 0) == 0 || option == "--baud") {
      const std::string rate = option.substr(std::min(option.size(), std::size_t(7)));
      baud = parse_baud(rate);
      if (baud == 0) {
        std::fprintf(stderr, "zsend: --baud needs a bit rate from 10 to 115200: '%s'\n",
                     rate.c_str());
        return tool::exit_usage;
      }
      continue;
    }
    if (tool::is_help(option)) {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (option == "--version") return tool::print_version("zsend");
    return tool::unknown_option("zsend", option);
  }
  if (args.operands.empty()) {
    std::fputs(usage_text, stderr);
    return tool::exit_usage;
  }
  for (const std::string& name : args.operands) {
    std::string mask = dos_name(name);
    if (mask.size() > 79) {
      std::fprintf(stderr, "zsend: name too long (79 characters at most): %s\n", name.c_str());
      return tool::exit_usage;
    }
    masks.push_back(mask);
  }

  // The line is standard output unless said otherwise, so nothing else may draw there.
  setenv("DROVAN_COM1", "stdio", 0);
  setenv("DROVAN_CONSOLE", "none", 0);
  pc::runtime::init(argc, argv);
  pc::machine::init();

  // With nothing to send the receiver is not kept waiting for a session.
  bool any_file = false;
  for (const std::string& mask : masks) any_file = any_file || matches_a_file(mask);
  if (!any_file) {
    for (const std::string& name : args.operands)
      std::fprintf(stderr, "zsend: no such file: %s\n", name.c_str());
    pc::runtime::halt(1);
  }

  serial::init_serial();
  transfer::init_time_base();
  if (use_fossil) {
    serial::install_fossil_driver();
  } else {
    serial::install_uart_driver();
    // The UART as the door sets it up: its FIFO switched on when the chip has one.
    const std::uint16_t base = serial::port_address_table[0].base;
    serial::detect_uart(base, false);
    if (!serial::fifo_enabled(base)) serial::set_fifo(base, true, 8);
  }

  serial::ComPort* port = nullptr;
  serial::open_port_keep_line(port, 0, ring_size, ring_size);
  if (port == nullptr || serial::port_status != 0) {
    std::fprintf(stderr, "zsend: COM1 cannot be opened (status %u)\n", serial::port_status);
    pc::runtime::halt(3);
  }
  // Transmit with wait, as the door sets it for the FOSSIL.
  if (use_fossil) serial::set_port_options(port, 0xA000);
  if (baud != 0) {
    serial::set_line(port, baud, 0, 8, 1);
    if (serial::port_status != 0) {
      std::fprintf(stderr, "zsend: COM1 cannot be set to %d bit/s%s (status %u)\n", baud,
                   use_fossil ? " by the FOSSIL driver" : "", serial::port_status);
      serial::close_port(port);
      pc::runtime::halt(3);
    }
  }
  serial::set_dtr(port, true);
  serial::set_rts(port, true);
  serial::enable_hw_flow(port, flow_full_mark, flow_resume_mark, flow_options);

  transfer::TransferProtocol* p = nullptr;
  transfer::zmodem_create(p, port);
  if (p == nullptr) {
    std::fprintf(stderr, "zsend: %s\n", outcome_text(serial::port_status));
    pc::runtime::halt(3);
  }
  transfer::set_file_mask(*p, PString(masks[0]));
  p->next_file_hook = next_of_all_masks;
  p->log_hook = log_event;
  transfer::set_status_hook(*p, show_progress);
  transfer::zmodem_send_files(*p);
  std::uint16_t outcome = serial::port_status;
  transfer::zmodem_destroy(p);
  // A receiver that hung up takes nothing more: no waiting for the output to leave.
  const bool hung_up = !serial::carrier_detect(port);
  if (!hung_up) serial::drain_output(port, 182);
  serial::close_port(port);

  for (const std::string& m : unmatched)
    std::fprintf(stderr, "zsend: no such file: %s\n", m.c_str());
  bool all_went = outcome == 0 && unmatched.empty() && files_done == files_begun &&
                  files_skipped == 0 && files_aborted == 0;
  if (outcome != 0 && hung_up)
    std::fprintf(stderr, "zsend: carrier lost: the receiver hung up (status %u)\n", outcome);
  else if (outcome != 0)
    std::fprintf(stderr, "zsend: %s (status %u)\n", outcome_text(outcome), outcome);
  else if (files_skipped != 0)
    std::fprintf(stderr, "zsend: %d file(s) skipped by the receiver\n", files_skipped);
  std::fprintf(stderr, "zsend: %d of %d file(s) sent\n", files_done, files_begun);
  pc::runtime::halt(all_went ? 0 : 1);
}
