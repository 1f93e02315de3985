// The request file's bytes: the header with its dashes, one blank before every text line,
// CR LF, appends after an existing end mark, and two nodes appending at once.
#include "desk/request_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "desk/desk_config.h"
#include "desk/desk_state.h"
#include "pc/dos.h"
#include "support/wait.h"

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

void set_request_lines(std::initializer_list<const char*> lines) {
  int i = 1;
  for (const char* l : lines) desk::request_lines[i++] = l;
}

class RequestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("drovan_req_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    desk::init_desk_state();
    desk::desk_config.data_directory = dir_.string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "kel_req.req"; }
  void set_lines(std::initializer_list<const char*> lines) { set_request_lines(lines); }
  std::filesystem::path dir_;
};

struct HeaderCase {
  const char* name;
  std::string subject;
  std::string expected;
};

TEST(RequestHeader, BringsTheLineTo79CharactersWithDashes) {
  const HeaderCase cases[] = {
      {"Sam Doe", "New font", "[ Sam Doe ] \xC4 [ New font ]" + std::string(53, '-')},
      {"", "", "[  ] \xC4 [  ]" + std::string(79 - 11, '-')},
      // Only line ends, the end mark and NUL are replaced; every other byte stays.
      {"\x01\x07\x1B[1m\x7F\xB0\xFF",
       std::string("a\rb\nc\x1A"
                   "d\0e",
                   9),
       "[ \x01\x07\x1B[1m\x7F\xB0\xFF ] \xC4 [ a b c d e ]" + std::string(79 - 29, '-')},
      // Exactly 79 without dashes, and longer: no dashes at all.
      {"N", std::string(79 - 12, 's'), ""},
  };
  for (const auto& c : cases) {
    std::string header = desk::request_header(c.name, PString(c.subject));
    if (!c.expected.empty()) {
      EXPECT_EQ(header, c.expected) << c.name;
    }
    EXPECT_EQ(header.size(), 79u) << c.name;
  }
  std::string long_subject(100, 'x');
  std::string header = desk::request_header("Sam", PString(long_subject));
  EXPECT_EQ(header, "[ Sam ] \xC4 [ " + long_subject + " ]");
  // A subject field as wide as a text allows: the header stops at 255 characters.
  std::string widest_subject(254, 'y');
  header = desk::request_header("Sam Spade", PString(widest_subject));
  EXPECT_EQ(header.size(), 255u);
  EXPECT_EQ(header, ("[ Sam Spade ] \xC4 [ " + widest_subject).substr(0, 255));
}

TEST_F(RequestFileTest, CreatesTheFileAndWritesHeaderAndLines) {
  set_lines({"first", "second", ""});
  desk::append_request(desk::request_file_name(), "Sam Doe", "New font", 3);
  EXPECT_EQ(read_all(file()), "[ Sam Doe ] \xC4 [ New font ]" + std::string(53, '-') +
                                  "\r\n first\r\n second\r\n \r\n");
  // The lines are emptied for the next request.
  EXPECT_TRUE(desk::request_lines[1].empty());
  EXPECT_TRUE(desk::request_lines[2].empty());
}

TEST_F(RequestFileTest, AppendsAtTheEndOrOverTheEndMark) {
  struct Case {
    const char* name;
    std::string before;
    std::string kept;
  };
  const Case cases[] = {
      {"plain", "old\r\n", "old\r\n"},
      {"end mark", "old\r\n\x1A", "old\r\n"},
      {"end mark with junk behind", "old\r\n\x1Ajunk", "old\r\n"},
      // An end mark further back than the last 128 bytes is ordinary data.
      {"early end mark", "a\x1A" + std::string(200, 'b') + "\r\n",
       "a\x1A" + std::string(200, 'b') + "\r\n"},
      // Text that does not end with a line end (a save cut short, an editor's last line): the
      // new request starts on a line of its own, the old text stays as it was.
      {"cut short", "[ N ] \xC4 [ S ]---\r\n half a li", "[ N ] \xC4 [ S ]---\r\n half a li\r\n"},
      {"cut short before an end mark", "old\x1A", "old\r\n"},
      {"cut short after a CR", "old\r", "old\r\r\n"},
      {"no line end, longer than the tail", std::string(300, 'c'), std::string(300, 'c') + "\r\n"},
      {"the 129th byte from the end before an end mark", "c\n\x1A" + std::string(127, 'd'), "c\n"},
      {"the 129th byte from the end, no line end", "c\x1A" + std::string(127, 'd'), "c\r\n"},
      {"empty", "", ""},
      {"only an end mark", "\x1A", ""},
  };
  for (const auto& c : cases) {
    write_all(file(), c.before);
    set_lines({"x"});
    desk::append_request(desk::request_file_name(), "N", "S", 1);
    std::string expected = c.kept + desk::request_header("N", "S") + "\r\n x\r\n";
    EXPECT_EQ(read_all(file()), expected) << c.name;
  }
}

// Saves a two-line request while the file may grow by only `room` more bytes (in a death
// test's child: the limit stays there).
void save_on_a_disk_with_room_for(std::uintmax_t room) {
  ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  std::error_code missing;
  auto size =
      std::filesystem::file_size(pc::dos::host_path(desk::request_file_name().view()), missing);
  if (missing) size = 0;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = size + room;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  set_request_lines({"lost line one", "lost line two"});
  desk::append_request(desk::request_file_name(), "Full Disk", "Lost", 2);
}

// A disk that fills up halfway through a save: the file is cut back to what it was (a file the
// save made goes away again, an empty one that was there stays), the save ends the program as
// a disk write error, and the next node's request follows the old ones directly. RLIMIT_FSIZE
// makes the write stop `room` bytes in, as a full disk does.
TEST_F(RequestFileTest, ASaveThatDoesNotFitLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file before
    std::uintmax_t room;
    std::string kept;  // what the next save keeps
  };
  const Case cases[] = {
      {"plain", "[ A ] old\r\n old line\r\n", 65, "[ A ] old\r\n old line\r\n"},
      {"end mark with junk behind", "old\r\n\x1Ajunk", 65, "old\r\n"},
      {"no file before, no room at all", std::nullopt, 0, ""},
      {"no file before, half a header", std::nullopt, 40, ""},
      {"an empty file before", "", 40, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file());
    if (c.before) write_all(file(), *c.before);
    EXPECT_EXIT(save_on_a_disk_with_room_for(c.room),
                ::testing::ExitedWithCode(pc::dos::disk_write_error), "")
        << c.name;
    EXPECT_EQ(std::filesystem::exists(file()), c.before.has_value()) << c.name;
    if (c.before) {
      EXPECT_EQ(read_all(file()), *c.before) << c.name;
    }

    // The next node.
    set_lines({"next"});
    desk::append_request(desk::request_file_name(), "Next Node", "Whole", 1);
    EXPECT_EQ(read_all(file()),
              c.kept + desk::request_header("Next Node", "Whole") + "\r\n next\r\n")
        << c.name;
  }
}

// A FIFO where the request file should be (nobody reading it) is no file to append to: the
// save ends the program as "access denied" at once, and the FIFO stays as it was.
TEST_F(RequestFileTest, AFifoInPlaceOfTheFileIsDeniedAtOnce) {
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::seconds>(timed::screen_budget).count()));
        set_request_lines({"held"});
        desk::append_request(desk::request_file_name(), "Fifo", "Held", 1);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(pc::dos::access_denied), "");
  EXPECT_TRUE(std::filesystem::is_fifo(file()));
}

TEST_F(RequestFileTest, TwoNodesSavingAtOnceNeverMixOrLoseRequests) {
  constexpr int per_node = 40;
  constexpr int nodes = 2;
  pid_t children[nodes];
  for (int n = 0; n < nodes; ++n) {
    children[n] = ::fork();
    ASSERT_GE(children[n], 0);
    if (children[n] == 0) {
      for (int r = 0; r < per_node; ++r) {
        for (int i = 1; i <= 20; ++i)
          desk::request_lines[i] = PString("node " + std::to_string(n) + " request " +
                                           std::to_string(r) + " line " + std::to_string(i));
        desk::append_request(desk::request_file_name(), PString("node" + std::to_string(n)),
                             PString("r" + std::to_string(r)), 20);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) ASSERT_EQ(timed::wait_exit(child, timed::process_end_budget), 0);
  // Every request is whole: its header followed by its own 20 lines, in order.
  std::string text = read_all(file());
  int seen[nodes] = {};
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string header = text.substr(at, end - at);
    ASSERT_EQ(header.rfind("[ node", 0), 0u) << header;
    int n = header[6] - '0';
    std::size_t r_at = header.find("[ r") + 3;
    int r = std::stoi(header.substr(r_at));
    EXPECT_EQ(r, seen[n]) << "requests of one node stay in order";
    at = end + 2;
    for (int i = 1; i <= 20; ++i) {
      end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(text.substr(at, end - at), " node " + std::to_string(n) + " request " +
                                               std::to_string(r) + " line " + std::to_string(i));
      at = end + 2;
    }
    ++seen[n];
  }
  for (int n = 0; n < nodes; ++n) EXPECT_EQ(seen[n], per_node);
}

}  // namespace
