// Golden screens: a screen checked in as a readable text file and compared cell by cell, so a
// fault that draws the same wrong thing on both the caller's and the sysop's screen still
// shows.
//
// The file holds the size and cursor, a legend of the attributes the screen uses, the text
// rows (CP437 shown as its Unicode glyphs, in UTF-8) and one attribute symbol per cell, every
// row between bars so that trailing blanks stay visible:
//
//   screen 80x25 cursor 14,23
//   legend
//     . 07 grey on black
//     a 1E yellow on blue
//   text
//   |  KeL_GLYPH oRDeRDeSK ...|
//   attributes
//   |..aaaaaaaaaaaaaaaaaaa ...|
//
// With DROVAN_REGENERATE_GOLDEN=1 in the environment the check writes the file from the
// screen instead and passes: for a screen that was changed on purpose (look at the diff).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/session.h"

namespace session {

// The file's text for a screen; `title` becomes its first line (a comment). Nothing when the
// screen uses more attributes than the legend has symbols for (92; a desk screen uses a few).
std::optional<std::string> golden_file_text(const Screen& screen, const std::string& title);

// Parses a golden file's text; false (with the reason) when it is malformed.
bool parse_golden_file(const std::string& text, Screen& screen, std::string& error);

// The screen against the golden file at `path` (or, when regenerating, written to it).
// A failure names every row that differs, with both texts, a mark under each differing
// column and the first differing cells' characters and attributes.
::testing::AssertionResult matches_golden(const Screen& screen, const std::string& path,
                                          const std::string& title);

}  // namespace session
