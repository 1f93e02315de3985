// dropfile: creates, shows and edits the host's per-node files TDLDOOR.DAn (the caller's door
// file) and TIDAL.CFn (the node's configuration), field by field, for sysops and tests.
//
//   dropfile show FILE                               every field as name = value
//   dropfile new door|config FILE field=value ...    a new record, zero-filled otherwise
//   dropfile set FILE field=value ...                edits the fields in place
//   dropfile fields door|config                      the field table: name offset kind room
//   dropfile import [OPTION...] DROPFILE DIR [NODE]  a BBS package's drop file (DOOR32.SYS,
//                                                    DOOR.SYS, DORINFOx.DEF) made into
//                                                    DIR/TDLDOOR.DAn and DIR/TIDAL.CFn
//   dropfile --help | --version
//
// Bytes of the record that no field interprets are kept as they are. Which record a file
// holds is told by its size (1704 or 15211 bytes) or else by its name (TDLDOOR.DA*, TIDAL.CF*);
// `show` also reads the three drop files, by name or else by content. NODE is the digit the
// door is started with (-Nx); without it the drop file's node number, when it is 0..9. The
// import options (--local, --remote, --com N, --fossil, --uart, --real-name, --lines N)
// override what the drop file says.
// Exit codes: 0 done, 1 the file cannot be read or written, 2 bad usage, field or value,
// 3 a malformed drop file.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "door/record_fields.h"
#include "host/drop_file.h"
#include "host/drop_file_fields.h"
#include "host/host_files.h"
#include "host/host_records.h"
#include "tool_options.h"

namespace {

constexpr int exit_io = 1;
constexpr int exit_usage = 2;
constexpr int exit_malformed = 3;

void print_usage(std::ostream& out) {
  out << "usage: dropfile show FILE\n"
         "       dropfile new door|config FILE field=value ...\n"
         "       dropfile set FILE field=value ...\n"
         "       dropfile fields door|config\n"
         "       dropfile import [OPTION...] DROPFILE DIR [NODE]\n"
         "         --local | --remote    the caller's place, whatever the drop file says\n"
         "         --com N               the COM port the door opens (1..8)\n"
         "         --fossil | --uart     the driver for the port\n"
         "         --real-name           the real name as the caller's name, not the handle\n"
         "         --lines N             the caller's page length (1..255)\n"
         "       dropfile --help | --version\n";
}

int usage() {
  print_usage(std::cerr);
  return exit_usage;
}

const char* kind_name(kit::FieldKind kind) {
  switch (kind) {
    case kit::FieldKind::text:
      return "text";
    case kit::FieldKind::u8:
      return "u8";
    case kit::FieldKind::u16:
      return "u16";
    case kit::FieldKind::i16:
      return "i16";
    case kit::FieldKind::i32:
      return "i32";
    case kit::FieldKind::boolean:
      return "bool";
  }
  return "?";
}

bool parse_record_kind(const std::string& word, kit::RecordKind& kind) {
  if (word == "door")
    kind = kit::RecordKind::door_file;
  else if (word == "config")
    kind = kit::RecordKind::bbs_config;
  else
    return false;
  return true;
}

std::string upper_base_name(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base;
}

bool kind_from_file(const std::string& path, std::size_t size, kit::RecordKind& kind) {
  if (size == record_size(kit::RecordKind::door_file))
    kind = kit::RecordKind::door_file;
  else if (size == record_size(kit::RecordKind::bbs_config))
    kind = kit::RecordKind::bbs_config;
  else if (upper_base_name(path).rfind("TDLDOOR.DA", 0) == 0)
    kind = kit::RecordKind::door_file;
  else if (upper_base_name(path).rfind("TIDAL.CF", 0) == 0)
    kind = kit::RecordKind::bbs_config;
  else
    return false;
  return true;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// Applies field=value arguments; every one is checked before the file is touched.
int apply_assignments(kit::RecordKind kind, std::vector<std::uint8_t>& record, int argc,
                      char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "dropfile: \"" << arg << "\" is not field=value\n";
      return exit_usage;
    }
    std::string name = arg.substr(0, eq);
    const kit::RecordField* field = find_record_field(kind, name);
    if (field == nullptr) {
      std::cerr << "dropfile: unknown field \"" << name << "\" in a "
                << (kind == kit::RecordKind::door_file ? "door file" : "configuration file")
                << " (dropfile fields " << (kind == kit::RecordKind::door_file ? "door" : "config")
                << " lists them)\n";
      return exit_usage;
    }
    std::string error;
    if (!set_record_field(record.data(), *field, arg.substr(eq + 1), error)) {
      std::cerr << "dropfile: " << error << "\n";
      return exit_usage;
    }
  }
  return 0;
}

// Shows a BBS package's drop file; false with the reason when the bytes are not one.
bool show_drop_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string& error) {
  host::DropFile drop;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!host::parse_drop_file(text, path, drop, error)) return false;
  for (const auto& [name, value] : host::drop_file_fields(drop))
    std::cout << name << " = " << value << "\n";
  return true;
}

int show(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  host::DropFileFormat format;
  if (host::drop_file_format_from_name(path, format)) {
    std::string text, error;
    if (!host::read_small_file(path, host::max_drop_file_size, text, error)) {
      std::cerr << "dropfile: " << error << "\n";
      return exit_io;
    }
    bytes.assign(text.begin(), text.end());
    if (show_drop_file(path, bytes, error)) return 0;
    std::cerr << "dropfile: " << error << "\n";
    return exit_malformed;
  }
  if (!read_file(path, bytes)) {
    std::cerr << "dropfile: cannot read " << path << "\n";
    return exit_io;
  }
  kit::RecordKind kind;
  if (!kind_from_file(path, bytes.size(), kind)) {
    std::string error;
    if (bytes.size() <= host::max_drop_file_size && show_drop_file(path, bytes, error)) return 0;
    std::cerr << "dropfile: " << path << " (" << bytes.size()
              << " bytes) is neither a door file nor a configuration file, nor a drop file\n";
    return exit_usage;
  }
  if (bytes.size() < record_size(kind)) {
    std::cerr << "dropfile: " << path << " is shorter than its record (" << bytes.size() << " of "
              << record_size(kind) << " bytes); the door treats it as absent\n";
    bytes.resize(record_size(kind), 0);
  }
  for (const kit::RecordField& field : record_fields(kind))
    std::cout << field.name << " = " << format_record_field(bytes.data(), field) << "\n";
  return 0;
}

int create(const std::string& kind_word, const std::string& path, int argc, char** argv) {
  kit::RecordKind kind;
  if (!parse_record_kind(kind_word, kind)) return usage();
  std::vector<std::uint8_t> record(record_size(kind), 0);
  if (int rc = apply_assignments(kind, record, argc, argv, 4); rc != 0) return rc;
  if (!write_file(path, record)) {
    std::cerr << "dropfile: cannot write " << path << "\n";
    return exit_io;
  }
  return 0;
}

int edit(const std::string& path, int argc, char** argv) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes)) {
    std::cerr << "dropfile: cannot read " << path << "\n";
    return exit_io;
  }
  kit::RecordKind kind;
  if (!kind_from_file(path, bytes.size(), kind)) {
    std::cerr << "dropfile: " << path << " (" << bytes.size()
              << " bytes) is neither a door file nor a configuration file\n";
    return exit_usage;
  }
  // A short file grows to its full record; anything past the record stays.
  if (bytes.size() < record_size(kind)) bytes.resize(record_size(kind), 0);
  if (int rc = apply_assignments(kind, bytes, argc, argv, 3); rc != 0) return rc;
  if (!write_file(path, bytes)) {
    std::cerr << "dropfile: cannot write " << path << "\n";
    return exit_io;
  }
  return 0;
}

int list_fields(const std::string& kind_word) {
  kit::RecordKind kind;
  if (!parse_record_kind(kind_word, kind)) return usage();
  for (const kit::RecordField& field : record_fields(kind))
    std::cout << field.name << " " << field.offset << " " << kind_name(field.kind) << " "
              << field.room << "\n";
  return 0;
}

// NODE: one digit 0..9.
bool parse_node_digit(const std::string& text, int& digit) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  digit = text[0] - '0';
  return true;
}

// A whole decimal number within [low, high].
bool parse_bounded(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

bool is_option(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

// The import options before the file names; false after reporting a bad one.
bool parse_import_options(int argc, char** argv, int& next, host::RecordOptions& options) {
  for (; next < argc && is_option(argv[next]); ++next) {
    std::string option = argv[next];
    long value = 0;
    if (option == "--") {
      ++next;
      break;
    } else if (option == "--local") {
      options.local = true;
    } else if (option == "--remote") {
      options.local = false;
    } else if (option == "--fossil") {
      options.fossil = true;
    } else if (option == "--uart") {
      options.fossil = false;
    } else if (option == "--real-name") {
      options.use_real_name = true;
    } else if ((option == "--com" || option == "--lines") && next + 1 < argc) {
      const bool com = option == "--com";
      if (!parse_bounded(argv[next + 1], 1, com ? 8 : 255, value)) {
        std::cerr << "dropfile: " << option << " \"" << argv[next + 1] << "\" is not "
                  << (com ? "a COM port 1..8" : "a page length 1..255") << "\n";
        return false;
      }
      if (com)
        options.com_port = static_cast<std::uint8_t>(value);
      else
        options.page_length = static_cast<std::uint16_t>(value);
      ++next;
    } else {
      std::cerr << "dropfile: unknown import option " << option << "\n";
      return false;
    }
  }
  return true;
}

int import(int argc, char** argv) {
  host::RecordOptions options;
  int next = 2;
  if (!parse_import_options(argc, argv, next, options)) return exit_usage;
  // After the options a name that starts with "-" is still an option unless "--" came first.
  if (next == 2 || std::string(argv[next - 1]) != "--")
    for (int i = next; i < argc; ++i)
      if (is_option(argv[i])) return tool::unknown_option("dropfile", argv[i]);
  if (argc - next != 2 && argc - next != 3) return usage();
  const std::string drop_path = argv[next];
  const std::string dir = argv[next + 1];
  const char* node_arg = argc - next == 3 ? argv[next + 2] : nullptr;
  std::string bytes, error;
  if (!host::read_small_file(drop_path, host::max_drop_file_size, bytes, error)) {
    std::cerr << "dropfile: " << error << "\n";
    return exit_io;
  }
  host::DropFile drop;
  if (!host::parse_drop_file(bytes, drop_path, drop, error)) {
    std::cerr << "dropfile: " << error << "\n";
    return exit_malformed;
  }
  int digit = 0;
  if (node_arg != nullptr) {
    if (!parse_node_digit(node_arg, digit)) {
      std::cerr << "dropfile: NODE \"" << node_arg << "\" is not a digit 0..9\n";
      return exit_usage;
    }
  } else if (drop.node_number >= 0 && drop.node_number <= 9) {
    digit = drop.node_number;
  } else {
    std::cerr << "dropfile: the drop file's node " << drop.node_number
              << " is not a digit 0..9; give the door's node digit as NODE\n";
    return exit_usage;
  }
  if (!host::write_host_records(drop, options, dir, digit, error)) {
    std::cerr << "dropfile: " << error << "\n";
    return exit_io;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Options come before "--"; an argument that starts with "-" is never taken for a file name.
  const tool::Arguments args = tool::split_arguments(argc, argv);
  for (const std::string& option : args.options) {
    if (tool::is_help(option)) {
      print_usage(std::cout);
      std::cout << "Creates, shows and edits the host's node files TDLDOOR.DAn and TIDAL.CFn,\n"
                   "and makes them from a BBS package's drop file.\n"
                   "Exit codes: 0 done, 1 the file cannot be read or written, 2 bad usage,\n"
                   "field or value, 3 a malformed drop file.\n";
      return 0;
    }
    if (option == "--version") return tool::print_version("dropfile");
    // import reads its own options, some of which take a value.
    if (argc >= 2 && std::string(argv[1]) == "import") continue;
    return tool::unknown_option("dropfile", option);
  }
  if (argc >= 2 && std::string(argv[1]) == "import") return import(argc, argv);
  std::vector<char*> operands{argv[0]};
  for (const std::string& operand : args.operands)
    operands.push_back(const_cast<char*>(operand.c_str()));
  argc = static_cast<int>(operands.size());
  argv = operands.data();

  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "show" && argc == 3) return show(argv[2]);
  if (command == "new" && argc >= 4) return create(argv[2], argv[3], argc, argv);
  if (command == "set" && argc >= 3) return edit(argv[2], argc, argv);
  if (command == "fields" && argc == 3) return list_fields(argv[2]);
  if (command == "import") return import(argc, argv);
  return usage();
}
