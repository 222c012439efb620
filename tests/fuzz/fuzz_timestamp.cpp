// A message's time as a server sends it: any JSON value, and any text as a
// string value, formats without throwing.
#include "protocol/json.h"
#include "ui/chat/timestamps.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto value = pellix::parse_json(text)) (void)pellix::format_timestamp(*value);
    std::string error;
    // Text that is not UTF-8 never reaches here from the wire (the reader
    // refuses it), so only valid strings are tried as strings.
    if (auto as_string = pellix::parse_json(pellix::Json(std::string(text)).dump(-1, ' ', false,
                                                                               pellix::Json::error_handler_t::replace),
                                            &error)) {
        (void)pellix::format_timestamp(*as_string);
    }
    return 0;
}
