// A decoded server line on its way to the windows: the router either takes
// it (with the members the handlers rely on), skips it with a reason, or
// ignores it; it never throws.
#include "app/session_reader.h"
#include "protocol/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = pellix::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    std::string problem;
    auto routed = pellix::route_session_line(*value, &problem);
    if (routed && !problem.empty()) std::abort();
    if (routed && routed->action.empty()) std::abort();
    return 0;
}
