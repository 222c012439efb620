// Lower-casing of user names for sorting and searching the contact list.
// No locale: the same text folds the same way on every machine.
#pragma once

#include <string>
#include <string_view>

namespace pellix {

// The lower-case form of UTF-8 text. Covers the letters with a simple
// one-to-one lower case in the Latin, Greek, Cyrillic, Armenian and Georgian
// blocks, the enclosed and full-width Latin letters and the Roman numerals;
// U+0130 becomes "i" with a combining dot above. Other characters and bytes
// that are not valid UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace pellix
