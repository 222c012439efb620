// Message text: every link found is a piece of the text (bytes that are not
// UTF-8 read as U+FFFD first), a bare domain with "https://" in front; and
// on short texts the domain search finds what a plain search of the
// pattern finds.
#include "protocol/utf8.h"
#include "ui/chat/links.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<size_t, size_t>> plain_search(const std::string& text) {
    static pcre2_code* code = [] {
        int err = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pellix::BARE_DOMAIN_REGEX), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &offset, nullptr);
    }();
    static pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t pos = 0; pos <= text.size();) {
        if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, 0, md, nullptr) < 0) break;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        out.emplace_back(ov[2], ov[3]);
        pos = ov[1];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = pellix::decode_utf8_replace(bytes);
    for (const std::string& url : pellix::extract_urls(bytes)) {
        if (url.empty()) std::abort();
        std::string_view piece(url);
        if (text.find(piece) != std::string::npos) continue;
        if (piece.starts_with("https://") && text.find(piece.substr(8)) != std::string::npos) continue;
        std::abort();
    }
    // A plain search costs the square of a long run of labels: short texts only.
    if (text.size() <= 512 && pellix::find_bare_domains(text) != plain_search(text)) std::abort();
    return 0;
}
