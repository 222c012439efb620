// A stand-in speech-dispatcher for tests that check what is read aloud.
#pragma once

#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellix::test {

// A stand-in speech-dispatcher (tests/support/fake_speechd.py) on a socket
// of its own, which the speech library finds through SPEECHD_ADDRESS while
// the object lives; the library's attempt to start a real server when
// nothing listens runs /bin/false instead. It records every spoken text.
class FakeSpeechServer {
public:
    explicit FakeSpeechServer(const std::filesystem::path& socket, bool listen = true) : socket_(socket) {
        set_env("SPEECHD_ADDRESS", "unix_socket:" + socket.string());
        set_env("SPEECHD_CMD", "/bin/false");
        if (listen) start();
    }
    ~FakeSpeechServer() {
        server_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void start() {
        server_ = std::make_unique<HelperProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(PELLIX_SOURCE_DIR) + "/tests/support/fake_speechd.py", "--socket",
            socket_.string(), "--record", (dir_.path() / "spoken.jsonl").string()});
        ASSERT_EQ(server_->first_line(), "ready");
    }
    // The texts spoken so far, waiting up to 10 s until there are `count`.
    std::vector<std::string> spoken(size_t count) const {
        std::vector<std::string> out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            out.clear();
            std::ifstream in(dir_.path() / "spoken.jsonl");
            std::string line;
            while (std::getline(in, line) && !in.eof()) out.push_back(Json::parse(line).get<std::string>());
            if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    void set_env(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    TempDir dir_;
    std::filesystem::path socket_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::unique_ptr<HelperProcess> server_;
};

}  // namespace pellix::test
