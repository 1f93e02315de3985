// The kit's start: every module back at its program-start state, and the output layer bound
// to the door's run state and records.
#include "door/kit_init.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "door/status_bar.h"
#include "door/switches.h"
#include "door/transfer_window.h"
#include "output/colour_codes.h"
#include "output/macros.h"
#include "output/output_settings.h"

namespace {

std::string translated(std::string text) {
  PString t(text);
  translate_pipe_codes(t);
  translate_macros(t);
  translate_colour_codes(t);
  return t.str();
}

TEST(KitInit, PutsEveryModuleBackToItsStart) {
  init_door_kit();
  door.node_number = 3;
  status_bar_state.highlight_on = true;
  status_bar_state.about_text = "about";
  switch_state.direct_video = false;
  transfer_window_state.window_title = "DownLoading";
  OutputSettings elsewhere;
  install_output_settings(elsewhere);

  init_door_kit();

  EXPECT_EQ(door.node_number, 0);
  EXPECT_FALSE(status_bar_state.highlight_on);
  EXPECT_TRUE(status_bar_state.about_text.empty());
  EXPECT_TRUE(switch_state.direct_video);
  EXPECT_TRUE(transfer_window_state.window_title.empty());
  EXPECT_EQ(&output_settings(), static_cast<OutputSettings*>(&door));
}

TEST(KitInit, OutputTranslatesFromTheDoorsStateAndRecords) {
  init_door_kit();
  door_file.set_user_name("Sam Spade");
  bbs_config.set_host_colour_1("<h1>");
  struct Case {
    bool ansi;
    std::string text, shown;
  } cases[] = {
      {true, "|04red", "\x1b[0;31mred"},
      {false, "|04red", "red"},
      {true, "|51x", "<h1>x"},
      {false, "@X0Fx", "x"},
      {true, "hi @USERNAME@", "hi Sam Spade"},
      {false, "@KITVERSION@", "2.66"},
  };
  for (const auto& c : cases) {
    door.ansi_enabled = c.ansi;
    EXPECT_EQ(translated(c.text), c.shown) << c.text << " ansi " << c.ansi;
  }
  init_door_kit();
}

}  // namespace
