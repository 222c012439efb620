// The files of a file_data line too long to hold whole, written to disk as
// their Base64 text arrives: only when an accepted offer could want them,
// never more entries of one name than such an offer holds, and never more
// than the largest size such an offer names. The transfer
// flow later claims each finished part for its accepted offer, or drops it.
//
// Thread contract: the DivertedTextSink calls come from the session reader;
// afterwards the object is handed (with the decoded line) to the GUI thread,
// which alone calls take(). Parts never taken are removed with the object.
#pragma once

#include "protocol/streamed_line.h"
#include "ui/transfer/received_files.h"
#include "ui/transfer/transfer_model.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pellix {

class StreamedFiles : public DivertedTextSink {
public:
    StreamedFiles(std::shared_ptr<const AcceptedOffers> offers, std::filesystem::path dir);

    void begin(std::size_t index, const std::optional<std::string>& from,
               const std::optional<std::string>& filename) override;
    void data(std::string_view chunk) override;
    void end() override;

    struct Entry {
        std::unique_ptr<ReceivedPart> part;  // set when the file arrived whole
        std::string error;                   // why not, otherwise
    };
    // The entry at `index` of the line's files; nullopt when its data was not
    // streamed.
    std::optional<Entry> take(std::size_t index);

private:
    std::shared_ptr<const AcceptedOffers> offers_;
    std::filesystem::path dir_;
    std::map<std::size_t, Entry> entries_;
    Entry* current_ = nullptr;
    // Entries begun per (sender, name), each empty when the line had not
    // named it yet: counted against the offer as they arrive.
    std::map<std::pair<std::optional<std::string>, std::optional<std::string>>, std::size_t> begun_;
};

}  // namespace pellix
