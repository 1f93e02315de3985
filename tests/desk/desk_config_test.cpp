// kel_req.cfg and the language file: numbers as the desk reads them, the flashing switch, short
// files, LF-only line ends, and which language file is chosen.
#include "desk/desk_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desk/request_desk.h"
#include "door/door_state.h"
#include "door/kit_init.h"

namespace {

namespace fs = std::filesystem;

class DeskConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drovan_cfg_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    kit::init_door_kit();
    desk::init_desk();
    kit::door.bbs_directory = (dir_.string() + "/").c_str();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A full 43-line configuration whose data directory is dir_/data; line n (1-based) may be
  // replaced.
  std::vector<std::string> standard_lines() const {
    std::vector<std::string> l(43, "1");
    l[10] = (dir_ / "data").string();
    return l;
  }
  void write_config(const std::vector<std::string>& lines, const char* eol = "\r\n") {
    std::ofstream out(dir_ / "kel_req.cfg", std::ios::binary);
    for (const auto& line : lines) out << line << eol;
  }
  void write_language(const char* digits, const std::vector<std::string>& lines) {
    std::ofstream out(dir_ / "data" / (std::string("LANGUAGE.") + digits), std::ios::binary);
    for (const auto& line : lines) out << line << "\r\n";
  }
  fs::path dir_;
};

// A byte keeps the low 8 bits of the number and a word the low 16, however wide the number is
// written, in decimal and in hex; anything but a number reads as 0.
TEST_F(DeskConfigTest, NumbersKeepTheirLowBits) {
  struct Case {
    std::string text;
    std::uint8_t byte;
    std::uint16_t word;
  };
  const Case cases[] = {
      {"12", 12, 12},
      {"  12", 12, 12},
      {"12 ", 0, 0},
      {"$1F", 31, 31},
      {"$1f", 31, 31},
      {"-1", 255, 65535},
      {"300", 44, 300},
      {"32767", 255, 32767},
      {"32790", 22, 32790},
      {"40000", 64, 40000},
      {"65536", 0, 0},
      {"70000", 112, 4464},
      {"-32768", 0, 32768},
      {"-40000", 192, 25536},
      {"99999999999999999999", 255, 65535},
      {"$FFFF", 255, 65535},
      {"$12345", 0x45, 0x2345},
      {"$0000000000000000001F", 31, 31},
      {"-$10", 240, 65520},
      {"+7", 7, 7},
      {"x", 0, 0},
      {"1x", 0, 0},
      {"$", 0, 0},
      {"-", 0, 0},
      {"$1G", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    auto lines = standard_lines();
    lines[0] = c.text;  // menu_row, a byte
    lines[3] = c.text;  // handle_x, a word
    write_config(lines);
    desk::load_desk_config();
    EXPECT_EQ(desk::desk_config.menu_row, c.byte) << '"' << c.text << '"';
    EXPECT_EQ(desk::desk_config.handle_x, c.word) << '"' << c.text << '"';
  }
}

TEST_F(DeskConfigTest, FlashingSwitchTakesTheFirstCharacterCaseSensitively) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {{"Y", true}, {"Yes", true}, {"yes", false}, {"N", false}, {"", false}};
  for (const auto& c : cases) {
    auto lines = standard_lines();
    lines[14] = c.text;
    write_config(lines);
    desk::init_desk_config();
    desk::load_desk_config();
    EXPECT_EQ(desk::animate_box, c.on) << c.text;
  }
}

TEST_F(DeskConfigTest, ShortFileAndLfOnlyLineEnds) {
  auto lines = standard_lines();
  lines[22] = "<<";
  lines.resize(25);  // brackets and fill present, the rest missing
  lines[24] = "\xFA";
  write_config(lines, "\n");
  desk::load_desk_config();
  EXPECT_EQ(desk::desk_config.data_directory, PString((dir_ / "data").string()));
  EXPECT_EQ(desk::desk_config.open_bracket, "<");
  EXPECT_EQ(desk::desk_config.fill_char, "\xFA");
  EXPECT_EQ(desk::desk_config.view_requests_level, 0);
  EXPECT_EQ(desk::desk_config.highlight_fg, 0);
}

TEST_F(DeskConfigTest, LanguageFileChoice) {
  write_config(standard_lines());
  // No language file at all: the built-in texts.
  kit::door_file.set_language(3);
  desk::load_desk_config();
  EXPECT_EQ(desk::desk_texts.order_label, "Order ascee");
  EXPECT_EQ(desk::desk_texts.info_label, "View infos");
  EXPECT_EQ(desk::desk_texts.view_label, "View Requests");
  EXPECT_EQ(desk::desk_texts.quit_label, "Quit to BBS");
  EXPECT_EQ(desk::desk_texts.listing_title, "Listing Requests");

  // The fallback LANGUAGE.001 when the caller's own is missing.
  write_language("001", {"One", "Two", "Three"});
  desk::load_desk_config();
  EXPECT_EQ(desk::desk_texts.order_label, "One");
  EXPECT_EQ(desk::desk_texts.view_label, "Three");
  EXPECT_EQ(desk::desk_texts.quit_label, "");  // a three-line file leaves the rest empty
  EXPECT_EQ(desk::desk_texts.listing_title, "");

  // Language 12 uses LANGUAGE.002.
  write_language("002", {"Bestellen"});
  kit::door_file.set_language(12);
  desk::load_desk_config();
  EXPECT_EQ(desk::desk_texts.order_label, "Bestellen");
  EXPECT_EQ(desk::language_file_digits(7), "007");
  EXPECT_EQ(desk::language_file_digits(0), "000");
}

TEST_F(DeskConfigTest, MissingConfigurationIsAnIoErrorThatEndsTheDoor) {
  EXPECT_EXIT(desk::load_desk_config(), ::testing::ExitedWithCode(2), "");
}

}  // namespace
