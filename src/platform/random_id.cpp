#include "platform/random_id.h"

#include <openssl/rand.h>

#include <random>

namespace pellix {

std::string random_uuid4_hex() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char x : b) {
        out += hex[x >> 4];
        out += hex[x & 15];
    }
    return out;
}

}  // namespace pellix
