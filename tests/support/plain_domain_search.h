// The bare domain pattern run the plain way: a search from every position
// in turn, as PCRE2 does it unaided. It costs the square of a long run of
// labels, so it serves only as the reference for short texts that the
// program's own domain search is held against. Header-only, so the fuzz
// targets can use it without the test support library.
#pragma once

#include "ui/chat/links.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pellix::test_support {

// The (start, end) byte offsets of each domain a plain search finds.
inline std::vector<std::pair<size_t, size_t>> plain_domain_search(const std::string& text) {
    struct Compiled {
        pcre2_code* code = nullptr;
        pcre2_match_data* match = nullptr;
        Compiled() {
            int err = 0;
            PCRE2_SIZE offset = 0;
            code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(BARE_DOMAIN_REGEX), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &offset, nullptr);
            if (code) match = pcre2_match_data_create_from_pattern(code, nullptr);
        }
        ~Compiled() {
            pcre2_match_data_free(match);
            pcre2_code_free(code);
        }
    };
    // One per thread: the match data is written by every search.
    thread_local const Compiled compiled;
    std::vector<std::pair<size_t, size_t>> out;
    if (!compiled.match) return {{SIZE_MAX, SIZE_MAX}};  // never what a real search gives
    for (size_t pos = 0; pos <= text.size();) {
        if (pcre2_match(compiled.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, 0,
                        compiled.match, nullptr) < 0)
            break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(compiled.match);
        out.emplace_back(ov[2], ov[3]);
        pos = ov[1];
    }
    return out;
}

}  // namespace pellix::test_support
