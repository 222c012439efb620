// The file transfer flow of one program run: offers, the recipient's answer,
// the sending worker's results and the saving of received files, bound to
// the windows and the session through services. GUI thread only; the
// sending worker itself is `send_file_data`.
#pragma once

#include "media/announcements.h"
#include "protocol/json.h"
#include "ui/transfer/streamed_files.h"
#include "ui/transfer/transfer_model.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pellix {

struct TransferServices {
    // One line on the session connection; false when it could not be queued.
    std::function<bool(const Json&)> send;
    // A chat window with the user exists (shown or hidden).
    std::function<bool(const std::string& user)> has_chat;
    std::function<void(const std::string& user, const std::string& text)> system_line;
    std::function<void(const std::string& user, const std::string& text)> error_line;
    std::function<void(const std::string& sound)> play_sound;
    std::function<void(const std::string& title, const std::string& text)> notify;
    // The main window's announcer (MainFrame::announce) for an offer and for
    // received files, notification included (none when `title` is empty).
    // When empty, play_sound and notify above are used as they are.
    std::function<void(const AnnouncedEvent& event, const std::string& title, const std::string& text)> announce;
    // A message box raised by a server line, queued behind any open box.
    std::function<void(const std::string& title, const std::string& text, bool error)> notice;
    // A message box from the user's own command, shown at once.
    std::function<void(const std::string& title, const std::string& text)> error_box;
    // The accept prompt, queued like the notices; `answer` gets true for Yes.
    std::function<void(const std::string& sender, const std::string& transfer_id, const std::string& text,
                       std::function<void(bool)> answer)>
        ask;
    std::function<void(const std::filesystem::path&)> open;
    // Starts the sending worker.
    std::function<void(std::vector<std::filesystem::path> paths, std::string transfer_id, std::string to)>
        start_sending;
    std::function<std::filesystem::path()> received_dir;
    std::function<bool()> auto_open;
    std::function<void(const std::string&)> console;
};

class TransferFlow {
public:
    explicit TransferFlow(TransferServices services) : s_(std::move(services)) {}

    // A new session: no pending offers, no accepted ones. The history stays.
    void new_session();
    // Offers the files the user chose to `contact`.
    void send_files(const std::string& contact, const std::vector<std::filesystem::path>& chosen);

    void on_file_offer(const Json& message);
    void on_file_offer_failed(const Json& message);
    void on_file_accepted(const Json& message);
    void on_file_declined(const Json& message);
    // `streamed`: the files of a line too long to hold whole, already on
    // disk under temporary names (the line then has "" as their data).
    void on_file_data(const Json& message, StreamedFiles* streamed = nullptr);
    void _on_files_sent(const std::string& to, const std::vector<std::string>& names,
                        const std::vector<std::filesystem::path>& paths);
    void _on_file_send_error(const std::string& to, const std::string& error);

    // One message of the session reader for the application; false when the
    // action is not a file message.
    bool dispatch(const std::string& action, const Json& message, StreamedFiles* streamed = nullptr);

    // The accepted offers, for the session reader to ask while data streams in.
    std::shared_ptr<const AcceptedOffers> shared_accepted_offers() const { return accepted_; }

private:
    std::shared_ptr<AcceptedOffers> accepted_ = std::make_shared<AcceptedOffers>();

public:
    TransferHistory transfer_history;
    PendingOffers pending_file_paths;
    AcceptedOffers& accepted_offers = *accepted_;

private:
    void answer_offer(const FileOffer& offer, bool yes);
    TransferServices s_;
    // (sender, transfer id) of the offers whose prompt waits for the user.
    std::set<std::pair<std::string, std::string>> asking_;
};

// Where the sending worker writes its one line, in parts (a connection's
// begin_line / write_part / end_line).
struct LineOut {
    std::function<bool()> begin;
    std::function<bool(std::string part)> write;
    std::function<bool()> end;
};

// The sending worker's work: reads the files in chunks, Base64-encodes them
// and writes one file_data line in parts of bounded size, so memory does not
// grow with the files. False with `error` when a file cannot be opened or
// sized (nothing is written then), or when writing fails. A file that fails
// while it is being read ends the line with data that does not decode, so
// the recipient refuses that entry.
bool send_file_data(const std::vector<std::filesystem::path>& paths, const std::string& transfer_id,
                    const std::string& to, const LineOut& out, std::string* error);

}  // namespace pellix
