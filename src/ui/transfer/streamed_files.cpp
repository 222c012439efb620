#include "ui/transfer/streamed_files.h"

#include "config/paths.h"

namespace pellix {

StreamedFiles::StreamedFiles(std::shared_ptr<const AcceptedOffers> offers, std::filesystem::path dir)
    : offers_(std::move(offers)), dir_(std::move(dir)) {}

void StreamedFiles::begin(std::size_t index, const std::optional<std::string>& from,
                          const std::optional<std::string>& filename) {
    // A repeated member replaces the earlier one, as it does when decoded.
    Entry& entry = entries_[index];
    entry = Entry{};
    current_ = &entry;
    // However many entries a line repeats a name, no more of them reach the
    // disk than one accepted offer could claim.
    std::size_t& begun = begun_[{from, filename}];
    const bool wanted = offers_ && ++begun <= offers_->most_entries(from, filename);
    auto limit = wanted ? offers_->largest_offered(from, filename) : std::nullopt;
    if (!limit) {
        entry.error = "the file was not part of the accepted offer";
        return;
    }
    std::string error;
    auto part = std::make_unique<ReceivedPart>();
    if (!ensure_dir(dir_, &error) || !part->open(dir_, *limit, &error)) {
        entry.error = error;
        return;
    }
    entry.part = std::move(part);
}

void StreamedFiles::data(std::string_view chunk) {
    if (!current_ || !current_->part) return;
    if (!current_->part->write_base64(chunk, &current_->error)) current_->part.reset();
}

void StreamedFiles::end() {
    if (!current_) return;
    if (current_->part && !current_->part->finish(&current_->error)) current_->part.reset();
    current_ = nullptr;
}

std::optional<StreamedFiles::Entry> StreamedFiles::take(std::size_t index) {
    auto it = entries_.find(index);
    if (it == entries_.end()) return std::nullopt;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    // A text that never ended is not a file.
    if (entry.part && entry.error.empty() && current_ == nullptr) return entry;
    if (entry.error.empty()) entry.error = "the file did not arrive whole";
    entry.part.reset();
    return entry;
}

}  // namespace pellix
