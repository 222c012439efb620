// Random identifiers from the operating system's secure random source.
#pragma once

#include <string>

namespace pellix {

// A new random UUID (version 4) as 32 lower-case hexadecimal digits, no
// hyphens.
std::string random_uuid4_hex();

}  // namespace pellix
