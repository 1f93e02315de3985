// The environment table for children: set, replace, remove, upper-case, lookups.
#include "exec_fixture.h"

namespace exec {

namespace {

using EnvTableTest = ExecTest;

int entries_named(const std::string& name) {
  int n = 0;
  for (const auto& e : env_block()) n += e.compare(0, name.size() + 1, name + "=") == 0;
  return n;
}

TEST_F(EnvTableTest, SetReplaceRemoveAndUpperCase) {
  ::setenv("PROMPT", "$p$g", 1);
  EXPECT_FALSE(env_table.built);
  set_env("PROMPT=x");
  ASSERT_TRUE(env_table.built);
  set_env("prompt=Type \"EXIT\" to return$_$p$g");  // the name is upper-cased, the value kept
  EXPECT_EQ(entries_named("PROMPT"), 1);
  EXPECT_EQ(get_env("PROMPT"), "Type \"EXIT\" to return$_$p$g");
  // The program's own environment is not touched.
  EXPECT_EQ(pc::dos::get_env("PROMPT"), "$p$g");

  set_env("PROMPT=");
  EXPECT_EQ(entries_named("PROMPT"), 0);
  EXPECT_EQ(get_env("PROMPT"), "");
  // A removed variable that comes back is there once.
  set_env("PROMPT=again");
  EXPECT_EQ(entries_named("PROMPT"), 1);
  EXPECT_EQ(get_env("PROMPT"), "again");
  std::size_t slots = env_table.count();

  set_env("DROVANNEW=1");
  EXPECT_EQ(env_table.count(), slots + 1);
  // No "=": ignored; no value for a name that is not there: ignored.
  set_env("JUSTANAME");
  set_env("NOTTHERE=");
  EXPECT_EQ(env_table.count(), slots + 1);
  EXPECT_EQ(entries_named("JUSTANAME"), 0);
}

TEST_F(EnvTableTest, LookupIsByExactNameAndValuesStayWhole) {
  const std::string long_path(400, 'p');
  ::setenv("PATH", long_path.c_str(), 1);
  EXPECT_EQ(get_env("PATH").size(), 255u);  // the PString result cuts
  EXPECT_EQ(env_value("PATH"), long_path);  // the search itself sees all of it
  set_env("DROVANX=1");
  EXPECT_EQ(get_env("drovanx"), "");
  EXPECT_EQ(get_env("DROVANX"), "1");
  // The child gets PATH whole from the table.
  EXPECT_EQ(entries_named("PATH"), 1);
  for (const auto& e : env_block()) {
    if (e.rfind("PATH=", 0) == 0) {
      EXPECT_EQ(e, "PATH=" + long_path);
    }
  }
}

}  // namespace

}  // namespace exec
