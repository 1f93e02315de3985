// dropfile: creates, shows and edits the host's per-node files TDLDOOR.DAn (the caller's door
// file) and TIDAL.CFn (the node's configuration), field by field, for sysops and tests.
//
//   dropfile show FILE                               every field as name = value
//   dropfile new door|config FILE field=value ...    a new record, zero-filled otherwise
//   dropfile set FILE field=value ...                edits the fields in place
//   dropfile fields door|config                      the field table: name offset kind room
//   dropfile --help | --version
//
// Bytes of the record that no field interprets are kept as they are. Which record a file
// holds is told by its size (1704 or 15211 bytes) or else by its name (TDLDOOR.DA*, TIDAL.CF*).
// Exit codes: 0 done, 1 the file cannot be read or written, 2 bad usage, field or value.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "door/record_fields.h"
#include "tool_options.h"

namespace {

constexpr int exit_io = 1;
constexpr int exit_usage = 2;

void print_usage(std::ostream& out) {
  out << "usage: dropfile show FILE\n"
         "       dropfile new door|config FILE field=value ...\n"
         "       dropfile set FILE field=value ...\n"
         "       dropfile fields door|config\n"
         "       dropfile --help | --version\n";
}

int usage() {
  print_usage(std::cerr);
  return exit_usage;
}

const char* kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return "text";
    case FieldKind::u8:
      return "u8";
    case FieldKind::u16:
      return "u16";
    case FieldKind::i16:
      return "i16";
    case FieldKind::i32:
      return "i32";
    case FieldKind::boolean:
      return "bool";
  }
  return "?";
}

bool parse_record_kind(const std::string& word, RecordKind& kind) {
  if (word == "door")
    kind = RecordKind::door_file;
  else if (word == "config")
    kind = RecordKind::bbs_config;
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

bool kind_from_file(const std::string& path, std::size_t size, RecordKind& kind) {
  if (size == record_size(RecordKind::door_file))
    kind = RecordKind::door_file;
  else if (size == record_size(RecordKind::bbs_config))
    kind = RecordKind::bbs_config;
  else if (upper_base_name(path).rfind("TDLDOOR.DA", 0) == 0)
    kind = RecordKind::door_file;
  else if (upper_base_name(path).rfind("TIDAL.CF", 0) == 0)
    kind = RecordKind::bbs_config;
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
int apply_assignments(RecordKind kind, std::vector<std::uint8_t>& record, int argc, char** argv,
                      int first) {
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "dropfile: \"" << arg << "\" is not field=value\n";
      return exit_usage;
    }
    std::string name = arg.substr(0, eq);
    const RecordField* field = find_record_field(kind, name);
    if (field == nullptr) {
      std::cerr << "dropfile: unknown field \"" << name << "\" in a "
                << (kind == RecordKind::door_file ? "door file" : "configuration file")
                << " (dropfile fields " << (kind == RecordKind::door_file ? "door" : "config")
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

int show(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes)) {
    std::cerr << "dropfile: cannot read " << path << "\n";
    return exit_io;
  }
  RecordKind kind;
  if (!kind_from_file(path, bytes.size(), kind)) {
    std::cerr << "dropfile: " << path << " (" << bytes.size()
              << " bytes) is neither a door file nor a configuration file\n";
    return exit_usage;
  }
  if (bytes.size() < record_size(kind)) {
    std::cerr << "dropfile: " << path << " is shorter than its record (" << bytes.size() << " of "
              << record_size(kind) << " bytes); the door treats it as absent\n";
    bytes.resize(record_size(kind), 0);
  }
  for (const RecordField& field : record_fields(kind))
    std::cout << field.name << " = " << format_record_field(bytes.data(), field) << "\n";
  return 0;
}

int create(const std::string& kind_word, const std::string& path, int argc, char** argv) {
  RecordKind kind;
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
  RecordKind kind;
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
  RecordKind kind;
  if (!parse_record_kind(kind_word, kind)) return usage();
  for (const RecordField& field : record_fields(kind))
    std::cout << field.name << " " << field.offset << " " << kind_name(field.kind) << " "
              << field.room << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Options come before "--"; an argument that starts with "-" is never taken for a file name.
  const tool::Arguments args = tool::split_arguments(argc, argv);
  for (const std::string& option : args.options) {
    if (tool::is_help(option)) {
      print_usage(std::cout);
      std::cout << "Creates, shows and edits the host's node files TDLDOOR.DAn and TIDAL.CFn.\n"
                   "Exit codes: 0 done, 1 the file cannot be read or written, 2 bad usage,\n"
                   "field or value.\n";
      return 0;
    }
    if (option == "--version") return tool::print_version("dropfile");
    return tool::unknown_option("dropfile", option);
  }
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
  return usage();
}
