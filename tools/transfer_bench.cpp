// Sending a file over real TLS on loopback, as the sending worker does:
// read in chunks, Base64-encoded into the one file_data line, written in
// parts. Prints the file size, MB/s of file data and the sender's peak RSS.
//
// Usage: pellix_transfer_bench [MEGABYTES]   (default 1024)
#include "loopback_listener.h"
#include "protocol/connection.h"
#include "support/test_server.h"
#include "ui/transfer/transfer_flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pellix;
using Clock = std::chrono::steady_clock;

namespace {

// The peer: reads one line, answers "{}".
void run_sink(int listen_fd) {
    // Runs in the forked child and leaves through _exit on each path, so it never returns into
    // main and never flushes stdio buffers copied from the parent.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    std::string dir = test::cert_dir();
    SSL_CTX_use_certificate_chain_file(ctx, (dir + "/server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
    int fd = ::accept(listen_fd, nullptr, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) _exit(2);
    std::vector<char> buf(1 << 20);
    bool done = false;
    while (!done) {
        int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) _exit(3);
        // A read can end anywhere in the line, so each chunk is scanned; the first newline marks
        // the end of the whole transfer.
        for (int i = 0; i < n && !done; ++i) done = buf[i] == '\n';
    }
    SSL_write(ssl, "{}\n", 3);
    SSL_shutdown(ssl);
    _exit(0);
}

double peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so a later
    // reading includes earlier peaks.
    return ru.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    auto file = std::filesystem::temp_directory_path() / ("pellix_transfer_bench_" + std::to_string(::getpid()));
    {
        // The block's end closes the stream, so the file is complete on disk before send_file_data
        // opens it.
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        // 131 is odd, so the low byte runs through all 256 values before repeating: 7, 138, 13
        // (269 - 256) and so on.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (std::size_t m = 0; m < megabytes; ++m) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    auto [lfd, port] = bench::listen_on_loopback();
    // Fetched before the fork, so the certificates are there when the child loads them.
    std::string ca = test::ca_file();
    pid_t peer = fork();
    if (peer == 0) run_sink(lfd);
    ::close(lfd);

    auto conn = Connection::open({"localhost", port, ca});
    double rss_before = peak_rss_mb();
    // The lambdas hold conn by reference, so it has to stay open until send_file_data has
    // returned.
    LineOut out{[&] { return conn->begin_line(); }, [&](std::string part) { return conn->write_part(std::move(part)); },
                [&] { return conn->end_line(); }};
    std::string error;
    auto t0 = Clock::now();
    bool ok = send_file_data({file}, "00000000-0000-4000-8000-000000000000", "friend", out, &error);
    // The peer answers only after seeing the newline, so the measured time includes its receiving
    // the whole line, not just handing the data to the socket.
    auto ack = conn->read_line();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    conn.reset();
    int status = 0;
    waitpid(peer, &status, 0);
    // Removed before the result is checked, so a failed send leaves no file behind either.
    std::filesystem::remove(file);
    if (!ok || ack.kind != Connection::ReadResult::Kind::Line) {
        std::printf("send failed: %s\n", error.c_str());
        return 1;
    }
    // Counts the file's bytes before Base64: 1024 MiB is 1073.7 MB, which over 2 s gives 536.9
    // MB/s.
    double mb = double(megabytes) * 1048576 / 1e6;
    std::printf("sent a %zu MiB file over TLS loopback: %.1f MB/s of file data, %.2f s, sender peak RSS %.0f MB "
                "(%.0f MB before the transfer)\n",
                megabytes, mb / seconds, seconds, peak_rss_mb(), rss_before);
    return 0;
}
