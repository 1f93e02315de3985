// @-macros: words between at signs such as @USERNAME@ that stand for facts about the caller,
// the board and the moment. The output path expands them in every text while
// `expand_macros` is on.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/pstring.h"

inline constexpr char kit_version[] = "2.66";

// Expands the macros of the text in place. Scanning goes left to right; a word after an at
// sign that is not a macro name stops the expansion (the rest stays as it is). Each macro
// found is replaced once and scanning goes on after its value, so a value that itself holds a
// macro name (a caller called "@USERNAME@") is shown as it is instead of expanding forever.
void translate_macros(PString& text);

// The value of one macro, by its name with the closing at sign in upper case
// ("USERNAME@"); false when it is no macro. CLS@ clears both screens as it is looked up.
bool macro_value(std::string_view name, PString& value);

// The first record of BBS.DAT in the host directory: total and today's calls. False when
// the file cannot be opened after 101 attempts.
bool read_call_counters(std::int32_t& total_calls, std::uint16_t& today_calls);
