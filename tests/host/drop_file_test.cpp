#include "host/drop_file.h"

#include <gtest/gtest.h>

TEST(DropFileName, NamesTheFormat) {
  EXPECT_STREQ(host::drop_file_format_name(host::DropFileFormat::door32_sys), "DOOR32.SYS");
}
