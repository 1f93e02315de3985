// Text files as DOS programs read and write them: lines end at CR LF, a lone LF or a lone
// CR; Ctrl-Z ends the file; lines are written with CR LF. Reads and writes go through the
// file's buffer, one host call per buffer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "pc/dos.h"
#include "pc/dos_internal.h"

namespace pc::dos {
namespace {

constexpr char ctrl_z = 0x1A;

std::uint8_t sharing(std::uint8_t open_mode) {
  return open_mode & 0x70;
}

// A file that holds a Ctrl-Z in its last 128 bytes ends there: appending cuts it off first,
// so the new lines are not hidden behind it.
void cut_at_ctrl_z(int handle) {
  detail::HandleEntry* h = detail::handle_entry(handle);
  if (h == nullptr) return;
  int fd = ::open(h->host_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  off_t end = ::lseek(fd, 0, SEEK_END);
  off_t from = std::max<off_t>(0, end - 128);
  char tail[128];
  ssize_t n = end > 0 ? ::pread(fd, tail, static_cast<std::size_t>(end - from), from) : 0;
  ::close(fd);
  for (ssize_t i = 0; i < n; ++i)
    if (tail[i] == ctrl_z) {
      if (::ftruncate(h->fd, from + i) == 0) ::lseek(h->fd, from + i, SEEK_SET);
      return;
    }
}

}  // namespace

TextFile::~TextFile() {
  if (is_open()) close();
}

void TextFile::assign(std::string_view dos_name) {
  if (is_open()) close();
  name_ = std::string(dos_name);
}

int TextFile::reset() {
  if (name_.empty()) return file_not_assigned;
  if (is_open()) close();
  // A text file is read with read access whatever the mode says; its sharing holds.
  int r = open_handle(name_, sharing(open_mode_) | access_read, handle_);
  if (r != ok) return r;
  writing_ = false;
  buffer_.clear();
  buffer_pos_ = 0;
  at_ctrl_z_ = end_of_data_ = false;
  return ok;
}

int TextFile::rewrite() {
  if (name_.empty()) return file_not_assigned;
  if (is_open()) close();
  // Create (truncating), close, and open again with the file's sharing mode.
  int h;
  int r = create_handle(name_, 0, h);
  if (r != ok) return r;
  close_handle(h);
  r = open_handle(name_, sharing(open_mode_) | access_write, handle_);
  if (r != ok) return r;
  writing_ = true;
  buffer_.clear();
  return ok;
}

int TextFile::append() {
  if (name_.empty()) return file_not_assigned;
  if (is_open()) close();
  std::uint8_t mode = sharing(open_mode_) | access_write;
  int r = open_handle(name_, mode, handle_);
  if (r == file_not_found) {
    int h;
    r = create_handle(name_, 0, h);
    if (r != ok) return r;
    close_handle(h);
    r = open_handle(name_, mode, handle_);
  }
  if (r != ok) return r;
  std::uint32_t pos;
  seek_handle(handle_, 0, 2, pos);
  cut_at_ctrl_z(handle_);
  writing_ = true;
  buffer_.clear();
  return ok;
}

int TextFile::fill() {
  if (end_of_data_ || at_ctrl_z_) return ok;
  std::size_t room = std::max<std::size_t>(buffer_size_, 16);
  buffer_.resize(room);
  std::uint32_t got = 0;
  int r = read_handle(handle_, buffer_.data(), static_cast<std::uint32_t>(room), got);
  buffer_.resize(got);
  buffer_pos_ = 0;
  if (r != ok) {
    end_of_data_ = true;
    return r;
  }
  if (got == 0) end_of_data_ = true;
  return ok;
}

int TextFile::read_line(std::string& line) {
  return read_line_kept(line, std::string::npos);
}

int TextFile::read_line_kept(std::string& line, std::size_t keep) {
  line.clear();
  if (!is_open()) return file_not_open;
  if (writing_) return not_open_for_input;
  for (;;) {
    if (buffer_pos_ >= buffer_.size()) {
      int r = fill();
      if (r != ok) return r;
      if (end_of_data_ || at_ctrl_z_) return ok;
    }
    // Take the run of ordinary characters at once.
    std::size_t start = buffer_pos_, i = start;
    while (i < buffer_.size() && buffer_[i] != '\r' && buffer_[i] != '\n' && buffer_[i] != ctrl_z)
      ++i;
    // Beyond `keep` the line is only passed over, so its length costs no memory.
    if (line.size() < keep) line.append(buffer_, start, std::min(i - start, keep - line.size()));
    buffer_pos_ = i;
    if (i >= buffer_.size()) continue;
    char c = buffer_[i];
    if (c == ctrl_z) {
      at_ctrl_z_ = true;  // stays unread: the file ends here
      return ok;
    }
    ++buffer_pos_;
    if (c == '\r') {
      if (buffer_pos_ >= buffer_.size()) {
        int r = fill();
        if (r != ok) return r;
      }
      if (buffer_pos_ < buffer_.size() && buffer_[buffer_pos_] == '\n') ++buffer_pos_;
    }
    return ok;
  }
}

int TextFile::read_line(PString& line) {
  std::string kept;
  int r = read_line_kept(kept, PString::capacity);
  line.assign(kept);
  return r;
}

bool TextFile::eof() {
  if (!is_open() || writing_) return true;
  if (at_ctrl_z_ || end_of_data_) return true;
  if (buffer_pos_ >= buffer_.size() && (fill() != ok || end_of_data_)) return true;
  if (buffer_[buffer_pos_] == ctrl_z) at_ctrl_z_ = true;
  return at_ctrl_z_;
}

int TextFile::write(std::string_view text) {
  if (!is_open()) return file_not_open;
  if (!writing_) return not_open_for_output;
  buffer_.append(text);
  if (buffer_.size() >= std::max<std::size_t>(buffer_size_, 1)) return flush();
  return ok;
}

int TextFile::write_line(std::string_view text) {
  if (!is_open()) return file_not_open;
  if (!writing_) return not_open_for_output;
  buffer_.append(text);
  buffer_.append("\r\n");
  if (buffer_.size() >= std::max<std::size_t>(buffer_size_, 1)) return flush();
  return ok;
}

int TextFile::flush() {
  if (!is_open()) return file_not_open;
  if (!writing_ || buffer_.empty()) return ok;
  std::uint32_t done = 0;
  int r = write_handle(handle_, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), done);
  if (r == ok && done < buffer_.size()) r = disk_write_error;
  buffer_.erase(0, done);
  if (r != ok) buffer_.clear();  // the bytes that did not fit are lost, as DOS loses them
  return r;
}

int TextFile::close() {
  if (!is_open()) return file_not_open;
  int r = flush();
  int c = close_handle(handle_);
  handle_ = -1;
  writing_ = false;
  buffer_.clear();
  buffer_pos_ = 0;
  at_ctrl_z_ = end_of_data_ = false;
  return r != ok ? r : c;
}

}  // namespace pc::dos
