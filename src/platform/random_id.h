// Random identifiers from the operating system's secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace pellix {

// A new random UUID (version 4) as 32 lower-case hexadecimal digits, no
// hyphens.
std::string random_uuid4_hex();

// `size` bytes as lower-case hexadecimal digits, two per byte.
std::string hex_lower(const unsigned char* data, std::size_t size);

// A new passkey token: 48 random bytes in the URL-safe Base64 alphabet
// without padding (64 characters of letters, digits, "-" and "_").
// Empty when the secure source fails: a token is never made from a weaker one.
std::string make_passkey_token();

// URL-safe Base64 without padding.
std::string base64url_nopad(const unsigned char* data, std::size_t size);

}  // namespace pellix
