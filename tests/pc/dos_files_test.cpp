// Record files (whole records) and the handle services under them.
#include <gtest/gtest.h>

#include <array>

#include "dos_test_dir.h"

namespace {

using dos_test::ScratchDir;
namespace dos = pc::dos;

using Record = std::array<char, 8>;

TEST(DosRecordFile, WholeRecordsSeekAndSize) {
  ScratchDir dir;
  dos::File f;
  f.assign("C:\\CONFER.CFG");
  ASSERT_EQ(f.rewrite(8), dos::ok);
  Record recs[3] = {{'a'}, {'b'}, {'c'}};
  ASSERT_EQ(f.write(recs, 3), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);

  dos::set_file_mode(dos::access_read_write | dos::share_deny_write);
  ASSERT_EQ(f.reset(8), dos::ok);
  std::uint32_t n = 0;
  ASSERT_EQ(f.size(n), dos::ok);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(f.seek(2), dos::ok);
  Record r{};
  ASSERT_EQ(f.read(&r, 1), dos::ok);
  EXPECT_EQ(r[0], 'c');
  ASSERT_EQ(f.position(n), dos::ok);
  EXPECT_EQ(n, 3u);
  // Past the end: an error without a count, a count of 0 with one.
  EXPECT_EQ(f.read(&r, 1), dos::read_past_eof);
  std::uint16_t done = 99;
  EXPECT_EQ(f.read(&r, 1, &done), dos::ok);
  EXPECT_EQ(done, 0u);
  // Rewriting a record in place leaves the others byte for byte.
  ASSERT_EQ(f.seek(1), dos::ok);
  Record z{'z'};
  ASSERT_EQ(f.write(&z, 1), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);
  EXPECT_EQ(dir.read("CONFER.CFG"),
            std::string("a\0\0\0\0\0\0\0z\0\0\0\0\0\0\0c\0\0\0\0\0\0\0", 24));
}

TEST(DosRecordFile, ShortFileGivesOnlyWholeRecords) {
  ScratchDir dir;
  dir.write("TIDAL.CF1", std::string(20, 'q'));  // two whole records of 8 and a piece
  dos::File f;
  f.assign("C:\\TIDAL.CF1");
  ASSERT_EQ(f.reset(8), dos::ok);
  Record recs[3];
  std::uint16_t done = 0;
  ASSERT_EQ(f.read(recs, 3, &done), dos::ok);
  EXPECT_EQ(done, 2u);
  std::uint32_t pos = 0;
  ASSERT_EQ(f.position(pos), dos::ok);
  EXPECT_EQ(pos, 2u);
  ASSERT_EQ(f.seek(0), dos::ok);
  EXPECT_EQ(f.read(recs, 3), dos::read_past_eof);
  f.close();
  EXPECT_EQ(f.read(recs, 1), dos::file_not_open);
}

TEST(DosRecordFile, MissingFileAndFileMode) {
  ScratchDir dir;
  dos::File f;
  f.assign("C:\\TDLDOOR.DA1");
  EXPECT_EQ(f.reset(1704), dos::file_not_found);
  dir.write("TDLDOOR.DA1", std::string(1704, 0));
  dos::set_file_mode(dos::access_read_write | dos::share_deny_all);
  ASSERT_EQ(f.reset(1704), dos::ok);
  dos::File other;
  other.assign("C:\\tdldoor.da1");
  dos::set_file_mode(dos::access_read | dos::share_deny_none);
  EXPECT_EQ(other.reset(1704), dos::access_denied);
}

TEST(DosHandles, ZeroByteWriteSetsTheEndAndFileTime) {
  ScratchDir dir;
  dir.write("X.DAT", "0123456789");
  int h;
  ASSERT_EQ(dos::open_handle("C:\\X.DAT", dos::access_read_write, h), dos::ok);
  std::uint32_t pos, done;
  ASSERT_EQ(dos::seek_handle(h, 4, 0, pos), dos::ok);
  ASSERT_EQ(dos::write_handle(h, "", 0, done), dos::ok);
  std::uint32_t packed = 0;
  ASSERT_EQ(dos::get_file_time(h, packed), dos::ok);
  EXPECT_GE(dos::unpack_time(packed).year, 2020);
  ASSERT_EQ(dos::close_handle(h), dos::ok);
  EXPECT_EQ(dos::close_handle(h), dos::invalid_handle);
  EXPECT_EQ(dir.read("X.DAT"), "0123");

  ASSERT_EQ(dos::open_handle("C:\\X.DAT", dos::access_read, h), dos::ok);
  EXPECT_EQ(dos::write_handle(h, "x", 1, done), dos::access_denied);
  dos::close_handle(h);
}

TEST(DosHandles, CreateNewNeverTruncates) {
  ScratchDir dir;
  dir.write("KEL_REQ.REQ", "a request another node wrote");
  int h;
  EXPECT_EQ(dos::create_new_handle("C:\\kel_req.req", 0, h), dos::file_exists_error);
  EXPECT_EQ(dir.read("KEL_REQ.REQ"), "a request another node wrote");
  ASSERT_EQ(dos::create_new_handle("C:\\NEW.REQ", 0, h), dos::ok);
  std::uint32_t done;
  ASSERT_EQ(dos::write_handle(h, "x", 1, done), dos::ok);
  dos::close_handle(h);
  EXPECT_EQ(dir.read("NEW.REQ"), "x");
  EXPECT_EQ(dos::create_new_handle("C:\\NODIR\\NEW.REQ", 0, h), dos::path_not_found);
}

TEST(DosTime, PackedDateAndTime) {
  const dos::DateTime dt{2026, 12, 23, 21, 7, 3};
  std::uint32_t packed = dos::pack_time(dt);
  EXPECT_EQ(packed, ((46u << 9 | 12u << 5 | 23u) << 16) | (21u << 11 | 7u << 5 | 1u));
  dos::DateTime back = dos::unpack_time(packed);
  EXPECT_EQ(back.year, 2026);
  EXPECT_EQ(back.day, 23);
  EXPECT_EQ(back.sec, 2);  // DOS keeps two-second steps
}

TEST(DosEnvironment, ExactNameAndRemoval) {
  dos::set_program_env("DROVAN_TEST_VAR", "C:\\BBS");
  EXPECT_EQ(dos::get_env("DROVAN_TEST_VAR"), "C:\\BBS");
  EXPECT_EQ(dos::get_env("drovan_test_var"), "");  // DOS names are stored upper-case
  bool listed = false;
  for (const auto& e : dos::environment()) listed |= e == "DROVAN_TEST_VAR=C:\\BBS";
  EXPECT_TRUE(listed);
  dos::set_program_env("DROVAN_TEST_VAR", "");
  EXPECT_EQ(dos::get_env("DROVAN_TEST_VAR"), "");
}

}  // namespace
