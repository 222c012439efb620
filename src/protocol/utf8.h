// UTF-8 checks and the lenient decoding used where damaged text is shown
// rather than refused.
#pragma once

#include <string>
#include <string_view>

namespace pellix {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the usual "replace" error handling).
std::string decode_utf8_replace(std::string_view bytes);

}  // namespace pellix
