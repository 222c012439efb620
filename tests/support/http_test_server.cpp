/*
 * Runs a Python web server as a child process for tests, and hands out throwaway folders and sound
 * data. The constructor gives the child one temporary folder to serve and another for its request
 * log, so the log does not turn up among the served files. The child reports its port in the first
 * line it prints. requests() reads the log from its start on every call.
 */
#include "support/http_test_server.h"

#include "support/test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pellix::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pellix-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl itself, so path_ can be set only
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload does not throw for a folder it cannot remove; an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
    std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p;
}

HttpTestServer::HttpTestServer(const std::string& cert) : tls_(!cert.empty()) {
    std::string script = std::string(PELLIX_SOURCE_DIR) + "/tests/support/http_test_server.py";
    std::string root = root_.path().string();
    std::string log = (state_.path() / "requests.jsonl").string();
    std::vector<std::string> args = {"/usr/bin/python3", script, "--root", root, "--log", log};
    if (tls_) {
        std::string dir = cert_dir();
        args.insert(args.end(), {"--cert", dir + "/" + cert + ".pem", "--key", dir + "/" + cert + ".key"});
    }
    process_ = std::make_unique<HelperProcess>(args);
    port_ = Json::parse(process_->first_line()).at("port").get<int>();
}

// Members go in reverse order, so process_ is destroyed before the two folders it was given.
HttpTestServer::~HttpTestServer() = default;

std::string HttpTestServer::base_url() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<Json> HttpTestServer::requests() const {
    std::vector<Json> out;
    std::ifstream in(state_.path() / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
}

std::string HttpTestServer::body_of(const Json& request) {
    static const std::string tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = request.at("body_b64").get<std::string>();
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : in) {
        auto pos = tbl.find(c);
        if (pos == std::string::npos) continue;
        // Six bits enter per letter and eight leave once there are enough: "TW" is 19 and 22,
        // which makes 12 bits; the top 8 give 77, 'M', and 4 wait. Padding is not in the table and
        // is skipped.
        buf = (buf << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buf >> bits) & 0xFF);
        }
    }
    return out;
}

std::string make_wav(int frames) {
    auto le = [](std::string& s, unsigned v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string data;
    for (int i = 0; i < frames; ++i) {
        auto sample = static_cast<short>(3000 * std::sin(i * 2 * 3.14159265 * 440 / 8000));
        le(data, static_cast<unsigned short>(sample), 2);
    }
    std::string w = "RIFF";
    // Besides the samples, 36 bytes follow this field: 4 for WAVE, 24 for the format chunk, 8 for
    // the data header. 800 frames are 1600 bytes, so it holds 1636.
    le(w, 36 + static_cast<unsigned>(data.size()), 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);      // PCM
    le(w, 1, 2);      // mono
    le(w, 8000, 4);   // rate
    le(w, 16000, 4);  // bytes per second
    le(w, 2, 2);      // block align
    le(w, 16, 2);     // bits
    w += "data";
    le(w, static_cast<unsigned>(data.size()), 4);
    return w + data;
}

}  // namespace pellix::test
