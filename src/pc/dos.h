// DOS services on the host: files with DOS names and sharing modes, record files and text
// files as the Pascal run-time has them, find-first/find-next, packed file times, the
// current directory and the environment.
//
// Names: '\' and '/' both separate; a drive letter maps through DROVAN_DRIVE_x (without one
// a name is a host path); every component matches without regard to case when the exact name
// does not exist. Sharing modes hold between processes, with the conflicts DOS SHARE reports.
//
// Operations return a DOS or I/O error code, 0 for success; a caller that does not check one
// hands it to pc::runtime::io_check, which turns it into a run-time error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pstring.h"

namespace pc::dos {

// ---- open modes: access in bits 0-2, sharing in bits 4-6 ----
constexpr std::uint8_t access_read = 0x00, access_write = 0x01, access_read_write = 0x02;
constexpr std::uint8_t share_compat = 0x00, share_deny_all = 0x10, share_deny_write = 0x20,
                       share_deny_read = 0x30, share_deny_none = 0x40;

// ---- error codes ----
constexpr int ok = 0;
constexpr int file_not_found = 2, path_not_found = 3, too_many_open_files = 4, access_denied = 5,
              invalid_handle = 6, insufficient_memory = 8, bad_environment = 10, bad_format = 11,
              invalid_access_code = 12, no_more_files = 18, file_exists_error = 80;
// Pascal I/O errors.
constexpr int read_past_eof = 100, disk_write_error = 101, file_not_assigned = 102,
              file_not_open = 103, not_open_for_input = 104, not_open_for_output = 105,
              bad_numeric_format = 106;

// ---- file attributes ----
constexpr std::uint8_t attr_read_only = 0x01, attr_hidden = 0x02, attr_system = 0x04,
                       attr_volume = 0x08, attr_directory = 0x10, attr_archive = 0x20,
                       attr_any = 0x3F;

// ---- names ----
// The host path a DOS name stands for, resolving the drive map, both separators and the case
// of every component that exists. The last component keeps its spelling when it does not
// exist (so a new file takes the name as the program writes it).
std::string host_path(std::string_view dos_name);
// A file or a folder of that name (or NUL); a FIFO, a socket or another device is not one.
bool exists(std::string_view dos_name);
// Sets the host folder behind a drive letter (machine configuration and tests).
void map_drive(char letter, const std::string& host_folder);
int get_current_dir(std::string& dos_dir);  // e.g. "C:\BBS" or a host path
int change_dir(std::string_view dos_dir);
int make_dir(std::string_view dos_dir);
int delete_file(std::string_view dos_name);
int rename_file(std::string_view from, std::string_view to);
int get_attributes(std::string_view dos_name, std::uint8_t& attributes);

// ---- handles (INT 21h 3Ch-42h) ----
// An open with read access of something that is not a file (a FIFO, a socket, a device other
// than NUL) fails with file_not_found at once; an open for writing alone, or a create, of one
// fails with access_denied at once (never waiting for a FIFO's reader); a folder gives
// access_denied.
int open_handle(std::string_view dos_name, std::uint8_t mode, int& handle);
int create_handle(std::string_view dos_name, std::uint8_t attributes, int& handle);
// INT 21h 5Bh: creates a file only when none of that name exists (else file_exists_error).
int create_new_handle(std::string_view dos_name, std::uint8_t attributes, int& handle);
int read_handle(int handle, void* buffer, std::uint32_t count, std::uint32_t& done);
// A write of 0 bytes sets the end of the file at the current position, as DOS does.
int write_handle(int handle, const void* buffer, std::uint32_t count, std::uint32_t& done);
// whence: 0 from start, 1 from current, 2 from end.
int seek_handle(int handle, std::int32_t offset, int whence, std::uint32_t& position);
int close_handle(int handle);
// The host descriptor behind a handle (for program execution's redirections).
int host_fd(int handle);

// The Pascal FileMode: the open mode Reset uses for record files (default 2).
std::uint8_t file_mode();
void set_file_mode(std::uint8_t mode);

// ---- record files (Pascal "file" with a record size) ----
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  void assign(std::string_view dos_name);
  const std::string& name() const { return name_; }
  // Opens the existing file with file_mode().
  int reset(std::uint16_t record_size = 128);
  // Creates or truncates, read/write.
  int rewrite(std::uint16_t record_size = 128);
  // Whole records; done (when given) receives the records moved, and a short read without it
  // is error 100.
  int read(void* records, std::uint16_t count, std::uint16_t* done = nullptr);
  int write(const void* records, std::uint16_t count, std::uint16_t* done = nullptr);
  int seek(std::uint32_t record);
  int size(std::uint32_t& records);
  int position(std::uint32_t& record);
  int close();
  bool is_open() const { return handle_ >= 0; }
  int handle() const { return handle_; }

 private:
  std::string name_;
  int handle_ = -1;
  std::uint16_t record_size_ = 128;
};

// ---- text files (Pascal "Text") ----
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void assign(std::string_view dos_name);
  const std::string& name() const { return name_; }
  // The DOS open mode used by reset/append and by the reopen after rewrite's create (0x40
  // read-only deny-none for display files...). Default: the compatibility mode.
  void set_open_mode(std::uint8_t mode) { open_mode_ = mode; }
  void set_buffer_size(std::size_t bytes) { buffer_size_ = bytes; }

  int reset();    // existing file, for reading
  int rewrite();  // creates (truncates) the file, for writing
  int append();   // opens (creating when absent), positioned at the end, for writing

  // ReadLn into a text: a line ends at CR LF, lone LF or lone CR; Ctrl-Z ends the file; a
  // line longer than 255 characters is cut (the rest of it is passed over, never held).
  int read_line(PString& line);
  // Read of a whole line without the cut (desk files may hold longer lines).
  int read_line(std::string& line);
  // Eof: at Ctrl-Z or the end of the data.
  bool eof();
  int write(std::string_view text);
  int write_line(std::string_view text);  // text then CR LF
  int flush();
  int close();
  bool is_open() const { return handle_ >= 0; }

 private:
  int fill();
  // ReadLn keeping at most `keep` characters of the line; the rest is read past, not kept.
  int read_line_kept(std::string& line, std::size_t keep);
  std::string name_;
  int handle_ = -1;
  bool writing_ = false;
  std::uint8_t open_mode_ = 0x02;
  std::size_t buffer_size_ = 128;
  std::string buffer_;
  std::size_t buffer_pos_ = 0;
  bool at_ctrl_z_ = false;
  bool end_of_data_ = false;
};

// ---- find first / find next ----
struct SearchRec {
  std::uint8_t attributes = 0;
  std::uint32_t time = 0;  // packed DOS date and time
  std::uint32_t size = 0;
  std::string name;  // as DOS shows it (8.3 names keep their host spelling)
  // Search state.
  std::string host_dir, dos_dir, pattern;
  std::uint8_t wanted = 0;
  std::size_t next = 0;
  std::vector<std::string> entries;
};
// DOS wildcard match of an 8.3 pattern ('*' fills the rest of the name or extension, '?' any
// one character), without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view name);
int find_first(std::string_view dos_pattern, std::uint8_t attributes, SearchRec& rec);
int find_next(SearchRec& rec);

// ---- packed date and time ----
struct DateTime {
  std::uint16_t year, month, day, hour, min, sec;
};
std::uint32_t pack_time(const DateTime& dt);
DateTime unpack_time(std::uint32_t packed);
int get_file_time(int handle, std::uint32_t& packed);

// ---- the environment (the program's DOS environment block) ----
std::string get_env(std::string_view name);  // empty when absent
std::vector<std::string> environment();      // "NAME=value" strings
// Tests and the machine configuration.
void set_program_env(std::string_view name, std::string_view value);

// DOS version as DOS reports it (major, minor): 6.22 here.
void dos_version(std::uint8_t& major, std::uint8_t& minor);

// Closes every handle and forgets the drive map and state (tests).
void reset();

}  // namespace pc::dos
