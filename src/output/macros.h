// @-macros: words between at signs such as @USERNAME@ that stand for facts about the caller,
// the board and the moment. The output path expands them in every text while
// `expand_macros` is on; the values come from the installed host values (host_values.h).
#pragma once

#include "pc/pstring.h"

namespace output {

// Expands the macros of the text in place. Scanning goes left to right; a word after an at
// sign that is not a macro name stops the expansion (the rest stays as it is). Each macro
// found is replaced once and scanning goes on after its value, so a value that itself holds a
// macro name (a caller called "@USERNAME@") is shown as it is instead of expanding forever.
void translate_macros(PString& text);

}  // namespace output
