// An Ed25519 key pair made for one test run, to sign update files the way a
// release is signed; no private key lives in the repository.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace pellix::test {

inline std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
    // The raw 32-byte public key in Base64, as the build setting holds it.
    std::string public_base64() const {
        unsigned char raw[32];
        size_t len = sizeof(raw);
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
        return base64(std::string(reinterpret_cast<char*>(raw), len));
    }
    // The 64-byte signature of `data`.
    std::string sign(std::string_view data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char sig[64];
        size_t len = sizeof(sig);
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return std::string(reinterpret_cast<char*>(sig), len);
    }

    // The signature a release gives one of its files: of the manifest naming
    // the release's tag, the file's name and its SHA-256.
    std::string sign_release(std::string_view tag, std::string_view asset, std::string_view body) const {
        unsigned char digest[32];
        unsigned int len = 0;
        EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr);
        std::string hex;
        for (unsigned int i = 0; i < len; ++i) {
            hex += "0123456789abcdef"[digest[i] >> 4];
            hex += "0123456789abcdef"[digest[i] & 15];
        }
        return sign("pellix-update-manifest-1\ntag " + std::string(tag) + "\nasset " + std::string(asset) +
                    "\nsha256 " + hex + "\n");
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace pellix::test
