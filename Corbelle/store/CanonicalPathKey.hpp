// The key under which the play list and the play history compare file paths: texts
// that are canonically equivalent in Unicode (a precomposed letter and its decomposed
// form, U+212B ANGSTROM SIGN and U+00C5) have the same key; compatibility forms (the
// ligature "ﬁ" and "fi") do not. Valid UTF-8 is keyed by its normal form C; a text that
// is not valid UTF-8 is keyed by its bytes as they are, which no valid text's key can
// equal.
//
// Threads: a pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corbelle {

std::string canonicalPathKey(std::string_view path);

} // namespace corbelle
