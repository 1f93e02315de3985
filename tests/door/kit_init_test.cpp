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

// Checks that starting the kit undoes changes to its modules and ties text translation to the
// door's state and records. The helper runs three translation passes over one string in place,
// each working on the result of the one before. The tests change the global kit state, so they
// call init_door_kit first to begin from a known point.
std::string translated(std::string text) {
  PString t(text);
  output::translate_pipe_codes(t);
  output::translate_macros(t);
  output::translate_colour_codes(t);
  return t.str();
}

TEST(KitInit, PutsEveryModuleBackToItsStart) {
  kit::init_door_kit();
  kit::door.node_number = 3;
  kit::status_bar_state.highlight_on = true;
  kit::status_bar_state.about_text = "about";
  kit::switch_state.direct_video = false;
  kit::transfer_window_state.window_title = "DownLoading";
  // A local object, so the second start must also replace this binding, or output would keep
  // pointing at it after the test ends.
  output::OutputSettings elsewhere;
  install_output_settings(elsewhere);

  kit::init_door_kit();

  EXPECT_EQ(kit::door.node_number, 0);
  EXPECT_FALSE(kit::status_bar_state.highlight_on);
  EXPECT_TRUE(kit::status_bar_state.about_text.empty());
  EXPECT_TRUE(kit::switch_state.direct_video);
  EXPECT_TRUE(kit::transfer_window_state.window_title.empty());
  // Compares addresses, not contents: output must read the door state itself, so later changes to
  // it take effect.
  EXPECT_EQ(&output::output_settings(), static_cast<output::OutputSettings*>(&kit::door));
}

TEST(KitInit, OutputTranslatesFromTheDoorsStateAndRecords) {
  kit::init_door_kit();
  kit::door_file.set_user_name("Sam Spade");
  kit::bbs_config.set_host_colour_1("<h1>");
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
    // Set only on the door state; the translator sees it through the binding. With it off, |04red
    // loses its code and leaves red.
    kit::door.ansi_enabled = c.ansi;
    EXPECT_EQ(translated(c.text), c.shown) << c.text << " ansi " << c.ansi;
  }
  // Keeps the name and host colour set above from leaking into later tests.
  kit::init_door_kit();
}

}  // namespace
