// Reading a session line that is too long to hold whole (a file_data line
// carries whole files as Base64 text). The line arrives in pieces; the texts
// of its `files[i].data` members go to a sink as they arrive, everything
// else is kept and decoded as usual when the line ends, with each diverted
// text replaced by "". Other long lines are kept whole up to a bound.
//
// One thread feeds a StreamedLine (the session reader); the sink is called
// on that thread.
#pragma once

#include "protocol/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

class DivertedTextSink {
public:
    virtual ~DivertedTextSink() = default;
    // The data text of entry `index` of `files` begins. `from` and
    // `filename` are the line's sender and the entry's name when they came
    // before the data (as every known server writes them).
    virtual void begin(std::size_t index, const std::optional<std::string>& from,
                       const std::optional<std::string>& filename) = 0;
    // Characters of the text, JSON escapes already undone (an escape that
    // cannot be part of Base64 arrives as '!').
    virtual void data(std::string_view chunk) = 0;
    // The text ended (its closing quote arrived).
    virtual void end() = 0;
};

class StreamedLine {
public:
    // `sink` may be null: the diverted texts are then dropped. `max_kept`
    // bounds what is kept of the line besides them.
    StreamedLine(DivertedTextSink* sink, std::size_t max_kept);

    void feed(std::string_view piece);
    // The decoded line with the diverted texts as "", or nullopt with
    // `problem` ("too long", or "not valid JSON text").
    std::optional<Json> finish(std::string* problem);
    // More than `max_kept` bytes had to be kept.
    bool too_long() const { return too_long_; }

private:
    struct Frame {
        bool object;
        bool expect_key;
        std::string key;  // the member being read (objects)
        std::size_t index = 0;  // the element being read (arrays)
    };
    void keep(std::string_view bytes);
    void begin_string();
    void end_string();
    std::optional<std::string> captured_text() const;
    std::size_t feed_string(std::string_view piece, std::size_t at);
    std::size_t feed_diverted(std::string_view piece, std::size_t at);

    DivertedTextSink* sink_;
    std::size_t max_kept_;
    std::string kept_;
    bool too_long_ = false;
    std::vector<Frame> stack_;
    bool deep_ = false;  // nesting beyond what is tracked: nothing is diverted
    std::size_t untracked_ = 0;  // levels open beyond the tracked ones

    // The string being read.
    enum class In { Nothing, String, Diverted } in_ = In::Nothing;
    bool string_is_key_ = false;
    bool capture_ = false;     // a key, `from` or an entry's `filename`
    std::string raw_;          // its raw text while captured
    int escape_ = 0;           // 0; 1 after a backslash; 2..5 reading \uXXXX digits
    unsigned code_ = 0;

    std::optional<std::string> from_;
    std::optional<std::string> filename_;  // of the entry being read
};

}  // namespace pellix
