// Finding the links of long hostile texts, as a message or a status text
// from a server may hold them: the time of one extract_urls call each.
#include "bench_timing.h"
#include "ui/chat/links.h"

#include <cstdio>
#include <string>

int main() {
    struct Shape {
        const char* name;
        std::string piece, tail;
    } shapes[] = {
        {"words", "hello there ", ""},
        {"labels without a domain (a.a.a.)", "a.", ""},
        {"labels with a domain at the end", "a.", "com"},
        {"numbers (1.1.1.)", "1.", ""},
        {"Kelvin signs (K.K.K.)", "\xe2\x84\xaa.", ""},
        {"hyphens (a-a-a-)", "a-", "a.com"},
        {"links and domains", "see http://x.org/b.net and y.org ", ""},
        {"a domain with a port", "a.bc:1", ""},
    };
    std::printf("%-36s %10s %10s\n", "text", "64 KiB ms", "1 MiB ms");
    for (const auto& shape : shapes) {
        std::printf("%-36s", shape.name);
        for (size_t size : {size_t{64} << 10, size_t{1} << 20}) {
            std::string text;
            while (text.size() + shape.piece.size() <= size) text += shape.piece;
            text += shape.tail;
            auto figures = pellix::bench::measure(3, [&](int) { (void)pellix::extract_urls(text); });
            std::printf(" %10.1f", figures.mean_ms);
        }
        std::printf("\n");
    }
}
