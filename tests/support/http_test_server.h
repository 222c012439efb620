// Starts tests/support/http_test_server.py: a real local HTTP(S) server that
// serves a folder the test fills, records every request and can be told by
// the path to answer with a status, slowly, or with a redirect.
#pragma once

#include "protocol/json.h"
#include "support/test_server.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pellix::test {

// A fresh empty folder under the system's temporary folder, removed with
// the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to path()/relative, creating folders.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

class HttpTestServer {
public:
    // With a certificate name of test::cert_dir() ("server", "wronghost",
    // "selfsigned", "untrusted") the server answers https; without, http.
    explicit HttpTestServer(const std::string& cert = "");
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // The folder that is served.
    const std::filesystem::path& root() const { return root_.path(); }
    // Puts a file into the served folder.
    std::filesystem::path write(const std::string& relative, const std::string& content) const {
        return root_.write(relative, content);
    }
    // "http://127.0.0.1:PORT" or "https://localhost:PORT", no final slash.
    std::string base_url() const;
    int port() const { return port_; }

    // Every request so far: {"method", "path", "headers", "body_b64"}.
    std::vector<Json> requests() const;
    // The body of a recorded request, decoded.
    static std::string body_of(const Json& request);

private:
    TempDir root_;
    TempDir state_;
    bool tls_ = false;
    std::unique_ptr<HelperProcess> process_;
    int port_ = 0;
};

// Bytes of a small valid WAV file (16-bit mono PCM, 8000 Hz) of `frames`
// frames of a quiet tone.
std::string make_wav(int frames = 800);

}  // namespace pellix::test
