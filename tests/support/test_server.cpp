/*
 * Runs the scripted chat server as a child process and steers it over a loopback TCP connection.
 * HelperProcess starts the child and waits for its first line, which for the server is a JSON
 * object with the chat port and the control port. After that each command is one JSON line out and
 * one JSON line back, so replies are matched to commands by order alone. The socket and its
 * leftover buffer have no lock, so one thread at a time may issue commands. On destruction the
 * control connection is closed first, then the HelperProcess member ends the child.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace pellix::test {
namespace {

// Bytes after the newline stay in `buf` for the next call: with "{}\n{\"o" it returns "{}" and
// keeps "{\"o". The caller must therefore pass the same buffer for the same descriptor each time.
// End of stream throws, even if part of a line has arrived.
std::string read_line_fd(int fd, std::string& buf) {
    for (;;) {
        auto pos = buf.find('\n');
        if (pos != std::string::npos) {
            std::string line = buf.substr(0, pos);
            buf.erase(0, pos + 1);
            return line;
        }
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("test server control channel closed");
        buf.append(chunk, static_cast<size_t>(n));
    }
}

// write may accept just part of the data, so the loop carries on from the first unsent byte.
void write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n <= 0) throw std::runtime_error("test server control channel write failed");
        off += static_cast<size_t>(n);
    }
}

}  // namespace

HelperProcess::HelperProcess(std::vector<std::string> args) {
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the children. A child that inherited the
    // write end of its own standard input would never see it close, and would not end when the
    // destructor asks it to. The dup2 copies made below do not carry the flag, so descriptors 0
    // and 1 stay open in the helper.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<char*> argv;
    // The pointers lead into `args`, which lives until the constructor returns. posix_spawn does
    // not search PATH, so the first argument must be a path to the program.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    if (rc != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    // Blocks without a time limit until the helper writes a newline or closes its output; in the
    // second case first_line_ holds whatever came before, perhaps nothing. The pipe is closed
    // afterwards, so a helper must not write to standard output again.
    char ch;
    while (::read(out_pipe[0], &ch, 1) == 1 && ch != '\n') first_line_ += ch;
    ::close(out_pipe[0]);
}

HelperProcess::~HelperProcess() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) {
        int status = 0;
        // Allows 100 waits of 20 ms, about two seconds, before the kill. The last waitpid collects
        // the killed child so that it does not remain as a zombie.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
            ::usleep(20000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

std::string cert_dir() {
    static std::once_flag once;
    static std::string dir = PELLIX_TEST_CERT_DIR;
    // The script runs once per process, however many servers are started. If it fails, the
    // exception leaves the flag unset, and the next call tries again.
    std::call_once(once, [] {
        std::string cmd = std::string("bash '") + PELLIX_SOURCE_DIR + "/tests/server/make_certs.sh' '" + dir +
                          "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making test certificates failed");
    });
    return dir;
}

std::string ca_file() { return cert_dir() + "/ca.pem"; }

TestServer::TestServer(const std::string& cert) {
    std::string dir = cert_dir();
    process_ = std::make_unique<HelperProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(PELLIX_SOURCE_DIR) + "/tests/server/pellix_server.py", "--scripted",
        "--cert", dir + "/" + cert + ".pem", "--key", dir + "/" + cert + ".key", "--exit-on-stdin-eof"});
    Json ports = Json::parse(process_->first_line());
    port_ = ports.at("port").get<int>();
    int control = ports.at("control").get<int>();

    control_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(control));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot reach the test server's control port");
    }
}

TestServer::~TestServer() {
    if (control_fd_ >= 0) {
        // A destructor must not let an exception out, and command() throws when the server has
        // already gone. The violations check sits here so that each test using a server gets it
        // without asking; EXPECT_TRUE marks the test as failed but lets the cleanup go on.
        try {
            Json v = command({{"cmd", "violations"}});
            EXPECT_TRUE(v.value("violations", Json::array()).empty())
                << "the client wrote lines that are not in the exact wire form: " << v.dump();
            command({{"cmd", "quit"}});
        } catch (...) {
        }
        ::close(control_fd_);
    }
}

Json TestServer::command(const Json& cmd) {
    write_all(control_fd_, cmd.dump() + "\n");
    return Json::parse(read_line_fd(control_fd_, control_buf_));
}

// A reply without "ok" counts as a failure too. ADD_FAILURE does not stop the test, so the reply
// is still returned and callers must cope with missing fields.
static Json checked(TestServer& s, const Json& cmd) {
    Json r = s.command(cmd);
    if (!r.value("ok", false)) {
        ADD_FAILURE() << "test server command " << cmd.dump() << " failed: " << r.dump();
    }
    return r;
}

// The timeout is sent to the server, which does the waiting; the read on this side has no limit of
// its own. A reply without a connection number gives -1.
int TestServer::wait_connection(double timeout) {
    Json r = checked(*this, {{"cmd", "wait_connection"}, {"timeout", timeout}});
    return r.value("conn", -1);
}

Json TestServer::wait_line(int conn, const std::string& action, double timeout) {
    Json cmd = {{"cmd", "wait_line"}, {"conn", conn}, {"timeout", timeout}};
    if (!action.empty()) cmd["action"] = action;
    return checked(*this, cmd);
}

void TestServer::send(int conn, const Json& obj) { checked(*this, {{"cmd", "send"}, {"conn", conn}, {"obj", obj}}); }

void TestServer::send_raw(int conn, const std::string& bytes) {
    // Raw bytes travel base64-encoded so that any byte survives the control channel.
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    size_t i = 0;
    // Three bytes become four characters of six bits each: "Man" is 0x4D616E, split into 19, 22, 5
    // and 46, which gives "TWFu". Writing i + 2 < size, not i < size - 2, avoids unsigned
    // wrap-around for strings shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and index far outside the table.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        b64 += tbl[v >> 18];
        b64 += tbl[(v >> 12) & 63];
        b64 += tbl[(v >> 6) & 63];
        b64 += tbl[v & 63];
    }
    // One or two bytes are left over, padded with zero bits: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
        b64 += tbl[v >> 18];
        b64 += tbl[(v >> 12) & 63];
        b64 += i + 1 < bytes.size() ? tbl[(v >> 6) & 63] : '=';
        b64 += '=';
    }
    checked(*this, {{"cmd", "send_raw"}, {"conn", conn}, {"data_b64", b64}});
}

void TestServer::close(int conn) { checked(*this, {{"cmd", "close"}, {"conn", conn}}); }

void TestServer::auto_reply(const std::string& action, const Json& reply, bool close_after) {
    checked(*this, {{"cmd", "auto_reply"}, {"action", action}, {"reply", reply}, {"close_after", close_after}});
}

Json TestServer::violations() { return checked(*this, {{"cmd", "violations"}}).value("violations", Json::array()); }

}  // namespace pellix::test
