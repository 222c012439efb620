// Throughput of the chat connection over real TLS on loopback.
//
// Each scenario runs in its own process (so peak memory is the scenario's
// own), with the TLS peer in a forked child. Prints one line per scenario:
//   small chat lines, client -> server: lines/s and MB/s
//   small chat lines, server -> client (read and parse): lines/s and MB/s
//   one 100 MB file_data line each way: MB/s and the client's peak RSS
#include "loopback_listener.h"
#include "protocol/connection.h"
#include "protocol/json.h"
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace pellix;
using Clock = std::chrono::steady_clock;

namespace {

// Keep this a multiple of 1000: the sending peer writes whole blocks of 1000 lines, and a
// remainder would be lost in the division.
constexpr int kSmallLines = 200000;
constexpr size_t kBigBytes = 100u << 20;

// The peer writes this text to the socket as it is, so it relies on to_wire_line ending the line
// with a newline.
std::string small_line() {
    Json m = Json::object();
    m["action"] = "msg";
    m["to"] = "friend";
    m["from"] = "demo";
    m["msg"] = "Hello there, how is the weather today?";
    m["time"] = "2026-12-16T10:11:12.123456";
    return to_wire_line(m);
}

// While to_wire_line runs, the payload exists both in the Json and in the text being built. In
// write_big this happens in the measured client, so it counts towards that scenario's peak RSS.
std::string big_line() {
    Json m = Json::object();
    m["action"] = "file_data";
    m["transfer_id"] = "00000000-0000-4000-8000-000000000000";
    m["to"] = "friend";
    m["files"] = Json::array({{{"filename", "big.bin"}, {"data", std::string(kBigBytes, 'Q')}}});
    return to_wire_line(m);
}

// The peer: a plain blocking OpenSSL server for one connection.
void run_peer(int listen_fd, const std::string& role) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    std::string dir = test::cert_dir();
    SSL_CTX_use_certificate_chain_file(ctx, (dir + "/server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
    // Build what the peer sends before the clock can start.
    std::string big = role == "source_big" ? big_line() : std::string();
    // Joining 1000 lines lets the peer send them with few TLS writes, which keeps its own cost per
    // line low while the client is being measured.
    std::string block;
    if (role == "source_small") {
        std::string line = small_line();
        for (int i = 0; i < 1000; ++i) block += line;
    }
    int fd = ::accept(listen_fd, nullptr, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) _exit(2);
    // SSL_write takes an int length, so the text goes out in pieces of at most 1 MiB; off advances
    // by what was really written, and a short write simply continues from there.
    auto write_all = [&](const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            int n = SSL_write(ssl, s.data() + off, static_cast<int>(std::min<size_t>(s.size() - off, 1 << 20)));
            if (n <= 0) _exit(3);
            off += static_cast<size_t>(n);
        }
    };
    // Counts newlines rather than reads, because one read may hold many lines or only part of one.
    // The 100 MB line takes many reads but adds just 1 to seen.
    auto count_lines = [&](long want) {
        std::vector<char> buf(1 << 20);
        long seen = 0;
        while (seen < want) {
            int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
            if (n <= 0) _exit(4);
            for (int i = 0; i < n; ++i) seen += buf[i] == '\n';
        }
    };
    // Both sinks answer only after the last expected newline, and the client stops its clock on
    // that answer, so data still in socket buffers is not taken as delivered.
    if (role == "sink_small") {
        count_lines(kSmallLines);
        write_all("{}\n");
    } else if (role == "sink_big") {
        count_lines(1);
        write_all("{}\n");
    } else if (role == "source_small") {
        for (int i = 0; i < kSmallLines / 1000; ++i) write_all(block);
    } else if (role == "source_big") {
        write_all(big);
    }
    // Tells the client that the stream is over; read_small has no other sign that the last line
    // has come.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
    _exit(0);
}

double peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

// Returns 0 after printing the figures and 1 when an exchange fails, which main turns into a
// "failed" line. The peer gets the opposite role to the client's. A name that matches none of the
// first three is handled as read_big in both places, so the two ends still agree.
int run_scenario(const std::string& name) {
    auto [lfd, port] = bench::listen_on_loopback();
    std::string role = name == "write_small" ? "sink_small"
                       : name == "read_small" ? "source_small"
                       : name == "write_big"  ? "sink_big"
                                              : "source_big";
    std::string ca = test::ca_file();  // make the certificates before forking
    pid_t peer = fork();
    if (peer == 0) run_peer(lfd, role);
    ::close(lfd);

    auto conn = Connection::open({"localhost", port, ca});
    double rss_before = peak_rss_mb();
    double seconds = 0, bytes = 0;
    long lines = 0;
    if (name == "write_small") {
        // Built once before the clock starts, so the loop measures sending alone and not the
        // making of JSON.
        std::string line = small_line();
        auto t0 = Clock::now();
        for (int i = 0; i < kSmallLines; ++i) conn->send_line(line);
        auto ack = conn->read_line();
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (ack.kind != Connection::ReadResult::Kind::Line) return 1;
        lines = kSmallLines;
        bytes = double(line.size()) * kSmallLines;
    } else if (name == "read_small") {
        auto t0 = Clock::now();
        // The number of lines is not agreed beforehand: the loop runs until read_line gives
        // something other than a line, and the rate uses the lines that were counted.
        for (;;) {
            auto r = conn->read_line();
            if (r.kind != Connection::ReadResult::Kind::Line) break;
            auto v = parse_json(r.text);
            if (!v || !v->is_object()) return 1;
            ++lines;
            // The added 1 is the newline, which r.text does not contain; this keeps the byte count
            // comparable with write_small, where line.size() includes it.
            bytes += double(r.text.size()) + 1;
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    } else if (name == "write_big") {
        auto t0 = Clock::now();
        // Unlike in write_small, building the line falls inside the measured time.
        std::string line = big_line();
        // The size has to be taken before the move below, after which the content of line is
        // unspecified.
        bytes = double(line.size());
        conn->send_line(std::move(line));
        auto ack = conn->read_line();
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (ack.kind != Connection::ReadResult::Kind::Line) return 1;
        lines = 1;
    } else {
        // The peer built its line before accepting the connection, so this time covers the
        // transfer and the parsing, not the building.
        auto t0 = Clock::now();
        auto r = conn->read_line();
        auto v = parse_json(r.text);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!v) return 1;
        bytes = double(r.text.size()) + 1;
        lines = 1;
    }
    conn.reset();
    int status = 0;
    waitpid(peer, &status, 0);
    // MB here means 1e6 bytes: a 100 MiB payload is 104.9 MB, so taking 0.5 s for it prints about
    // 209.7 MB/s.
    std::printf("%-12s %9.0f lines/s %8.1f MB/s  %.2f s  peak RSS %.0f MB (%.0f MB before the transfer)\n",
                name.c_str(), lines / seconds, bytes / seconds / 1e6, seconds, peak_rss_mb(), rss_before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scenario") == 0) return run_scenario(argv[2]);
    std::printf("TLS loopback, %d small lines of %zu bytes; one file_data line of %zu MB\n", kSmallLines,
                small_line().size(), kBigBytes >> 20);
    int rc = 0;
    for (const char* s : {"write_small", "read_small", "write_big", "read_big"}) {
        // The child prints to the same stdout, so text still buffered here would otherwise come
        // out after the child's line when the output goes to a pipe or file.
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            // Starts this same binary again, wherever it was called from, with the arguments that
            // main's first test looks for. If execl fails, it returns, and the 127 is reported as
            // a failed scenario.
            execl("/proc/self/exe", argv[0], "--scenario", s, nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal counts as a failure just like a nonzero exit code; the remaining
        // scenarios still run, and rc keeps the failure for the final exit code.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-12s failed\n", s);
            rc = 1;
        }
    }
    return rc;
}
