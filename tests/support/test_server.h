// Drives the scripted Python chat server (tests/server/pellix_server.py) from
// C++ tests: start it on a free port with a chosen certificate, then tell it
// what to send and ask what the client wrote.
#pragma once

#include "protocol/json.h"

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace pellix::test {

// Folder with the test CA and server certificates (made on first use).
std::string cert_dir();
std::string ca_file();  // the test CA that signed server.pem

// A helper program started for a test: its first line on standard output
// says it is ready, and it ends when its standard input closes (the object
// closes it and waits; a helper that lingers is killed).
class HelperProcess {
public:
    explicit HelperProcess(std::vector<std::string> argv);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    const std::string& first_line() const { return first_line_; }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::string first_line_;
};

class TestServer {
public:
    // `cert` names a certificate pair of cert_dir(): "server", "wronghost",
    // "selfsigned" or "untrusted".
    explicit TestServer(const std::string& cert = "server");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }

    // Sends one control command and returns its reply object.
    Json command(const Json& cmd);

    // Conveniences over command(); each fails the running test when the
    // server answers ok=false.
    int wait_connection(double timeout = 10);
    Json wait_line(int conn, const std::string& action = "", double timeout = 10);
    void send(int conn, const Json& obj);
    void send_raw(int conn, const std::string& bytes);
    void close(int conn);
    void auto_reply(const std::string& action, const Json& reply, bool close_after = true);
    Json violations();

private:
    std::unique_ptr<HelperProcess> process_;
    int control_fd_ = -1;
    int port_ = 0;
    std::string control_buf_;
};

}  // namespace pellix::test
