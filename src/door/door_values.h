// The door's facts for the output path: @-macro values from the caller's and the node's
// records, the host colour strings and the caller's page length.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/pstring.h"

namespace kit {

inline constexpr char kit_version[] = "2.66";

// The value of one macro, by its name with the closing at sign in upper case
// ("USERNAME@"); false when it is no macro. CLS@ clears both screens as it is looked up.
bool macro_value(std::string_view name, PString& value);

// The first record of BBS.DAT in the host directory: total and today's calls. False when
// the file cannot be opened after 101 attempts.
bool read_call_counters(std::int32_t& total_calls, std::uint16_t& today_calls);

// Binds the output layer to the door: the run state as its settings, these values as its
// provider and the key reader as the More prompt's key. Part of the kit's start.
void init_door_output();

}  // namespace kit
