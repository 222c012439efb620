/*
 * Draws random bytes with OpenSSL and turns them into text, as hexadecimal for identifiers and as
 * URL-safe Base64 for tokens. The two encoders keep no state and work on bytes the caller owns.
 * The two makers part ways when RAND_bytes fails: the identifier falls back to std::random_device,
 * while the token comes back empty.
 */
#include "platform/random_id.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <random>

namespace pellix {

std::string random_uuid4_hex() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    // The masks replace only the marker bits, so 0xFF here becomes 0x4F and 0xFF in b[8] becomes
    // 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return hex_lower(b, sizeof b);
}

std::string hex_lower(const unsigned char* data, std::size_t size) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
    }
    return out;
}

std::string base64url_nopad(const unsigned char* data, std::size_t size) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact output length, rounded up: 1 byte gives 2 characters, 2 give 3, 3 give 4 and 48
    // give 64.
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left fills two digits, the second padded with zero bits: 0xFF becomes "_w".
    if (size - i == 1) {
        unsigned v = unsigned(data[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string make_passkey_token() {
    unsigned char b[48];
    if (RAND_bytes(b, sizeof b) != 1) return {};
    std::string token = base64url_nopad(b, sizeof b);
    // Unlike a plain memset on a buffer about to go out of scope, this call is not optimised away.
    OPENSSL_cleanse(b, sizeof b);
    return token;
}

}  // namespace pellix
