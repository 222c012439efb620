/*
 * Carries file transfers through both directions. For sending, send_files stores the chosen paths
 * under a new id and sends the offer; an acceptance takes those paths out again and starts the
 * worker, whose send_file_data writes them as one Base64 line. For receiving, on_file_offer raises
 * a prompt, a Yes records the offer in accepted_offers, and on_file_data takes that record and
 * saves only the entries it covers. The order matters: paths or offers not recorded by an earlier
 * step make the later one stop with an error line or drop the data. dispatch connects the incoming
 * messages to these steps.
 */
#include "ui/transfer/transfer_flow.h"

#include "config/paths.h"
#include "platform/heap.h"
#include "platform/random_id.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/transfer/received_files.h"

#include <array>
#include <cstring>
#include <fstream>

namespace pellix {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShownFileNameChars = 200;
// Bytes read per part of a sent file (a multiple of 3: no padding inside).
constexpr std::size_t kSendChunk = 3 * 64 * 1024;
// The failed entries of one file_data reported one by one (a sound and a
// line each); the rest are counted in one line, so a line of thousands of
// bad entries costs one window update instead of thousands.
constexpr std::size_t kReportedFailures = 5;

// Names from the other side may hold invalid UTF-8, so they are decoded with replacement before
// being cut to the display length.
std::string shown(const std::string& name) { return shown_name(decode_utf8_replace(name), kShownFileNameChars); }

// Entries without a text file name are skipped, and anything but an array gives an empty list, so
// a malformed answer still leads to a message, just without names.
std::vector<std::string> answer_names(const Json& files) {
    std::vector<std::string> names;
    if (!files.is_array()) return names;
    for (const auto& f : files)
        if (f.is_object() && f.contains("filename") && f["filename"].is_string())
            names.push_back(f["filename"].get<std::string>());
    return names;
}

// Each name is shortened on its own before joining, so one very long name cannot hide those after
// it.
std::string shown_list(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(shown(n));
    return joined_names(out);
}

// The paths wait under the id made by send_files, so the client id is preferred. The transfer id
// serves only when the answer carries no client id or an empty one.
std::string offer_key(const FileAnswer& answer) {
    if (answer.client_transfer_id && !answer.client_transfer_id->empty()) return *answer.client_transfer_id;
    return answer.transfer_id;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of each 12-bit value: half a group in one lookup.
constexpr auto kBase64Pairs = [] {
    // The high six bits choose the first character and the low six the second: 0x4D6 is 19 * 64 +
    // 22, which gives "TW".
    std::array<std::array<char, 2>, 4096> t{};
    for (unsigned v = 0; v < 4096; ++v) t[v] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 63]};
    return t;
}();

// Appends the padded Base64 text of `n` bytes. File data goes through here
// at the speed of the connection, so whole groups are written in place.
void append_base64(std::string& out, const unsigned char* p, std::size_t n) {
    // Text already in `out` is kept. The added length is rounded up to whole groups, so 4 bytes
    // need (4 + 2) / 3 * 4 = 8 characters. The write pointer is taken after the resize, because
    // resizing may move the buffer.
    const std::size_t base = out.size();
    out.resize(base + (n + 2) / 3 * 4);
    char* o = out.data() + base;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        // The bytes of "Man" make 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E
        // gives "Fu".
        unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
        std::memcpy(o, kBase64Pairs[v >> 12].data(), 2);
        std::memcpy(o + 2, kBase64Pairs[v & 0xFFF].data(), 2);
    }
    // A single last byte is widened to 12 bits with four zero bits, so one pair lookup is enough:
    // "M" is 0x4D, becomes 0x4D0 and gives "TQ==".
    if (n - i == 1) {
        unsigned v = unsigned(p[i]) << 4;
        o[0] = kBase64Pairs[v][0];
        o[1] = kBase64Pairs[v][1];
        o[2] = o[3] = '=';
    } else if (n - i == 2) {
        // Two last bytes fill 16 bits; the third character takes the remaining four plus two zero
        // bits. "Ma" gives "TWE=".
        unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8;
        std::memcpy(o, kBase64Pairs[v >> 12].data(), 2);
        o[2] = kBase64Alphabet[(v >> 6) & 63];
        o[3] = '=';
    }
}

}  // namespace

// After this, an acceptance for an earlier offer finds no paths, and file data for an earlier
// accepted offer is dropped. The accepted offers are emptied in place, so holders of the shared
// pointer see the change too.
void TransferFlow::new_session() {
    pending_file_paths.clear();
    accepted_offers.clear();
}

// A file whose size cannot be read is reported and left out while the others are still offered.
// `entries`, `kept` and `names` therefore grow together and only past that check.
void TransferFlow::send_files(const std::string& contact, const std::vector<fs::path>& chosen) {
    std::vector<msg::OfferedFile> entries;
    std::vector<fs::path> kept;
    std::vector<std::string> names;
    for (const auto& path : chosen) {
        std::string name = path.filename().string();
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        if (ec) {
            if (s_.error_box) s_.error_box("File Error", "Cannot read file '" + name + "': " + ec.message());
            continue;
        }
        entries.push_back({name, static_cast<std::int64_t>(size)});
        kept.push_back(path);
        names.push_back(name);
    }
    if (kept.empty()) return;
    std::string id = new_client_transfer_id();
    // Stored before the offer goes out, so the paths are in place by the time any answer is
    // handled.
    pending_file_paths.add(id, std::move(kept));
    if (!s_.send(msg::file_offer(contact, entries, id))) {
        if (s_.console) s_.console("Failed to send the file offer to " + contact + ".");
        return;
    }
    if (s_.has_chat(contact))
        s_.system_line(contact, "Sending file offer (" + std::to_string(names.size()) +
                                    " file(s)): " + joined_names(names) + "...");
}

void TransferFlow::on_file_offer(const Json& message) {
    auto offer = read_file_offer(message);
    if (!offer) {
        // The peer waits for an answer: one it cannot have is a refusal.
        std::string id = file_offer_id(message);
        if (!id.empty()) s_.send(msg::file_decline(id));
        if (s_.console) s_.console("A file offer that could not be read (a file without a name) was declined.");
        return;
    }
    // One prompt per transfer: a second offer under an id whose prompt still
    // waits is declined at once rather than left without an answer.
    if (!asking_.insert({offer->from, offer->transfer_id}).second) {
        s_.send(msg::file_decline(offer->transfer_id));
        if (s_.console) s_.console("A second file offer from " + offer->from + " under a waiting transfer was declined.");
        return;
    }
    if (s_.announce)
        s_.announce({AnnounceKind::FileOffer, offer->from, ""}, "", "");
    else
        s_.play_sound("file_receive.wav");
    std::string text = offer_prompt_text(offer->from, offer->files);
    // The answer comes later, so the callback holds its own copy of the offer. It also holds
    // `this`, so the flow must outlive any waiting prompt.
    s_.ask(offer->from, offer->transfer_id, text, [this, offer = *offer](bool yes) {
        // Removed whichever way the user answers; otherwise every later offer under the same
        // sender and id would be declined as a second one.
        asking_.erase({offer.from, offer.transfer_id});
        answer_offer(offer, yes);
    });
}

// For either answer, nothing is recorded or shown in the chat until the reply has been handed to
// the session.
void TransferFlow::answer_offer(const FileOffer& offer, bool yes) {
    std::vector<std::string> names;
    for (const auto& f : offer.files) names.push_back(f.filename);
    std::string n = std::to_string(offer.files.size());
    if (yes) {
        if (!s_.send(msg::file_accept(offer.transfer_id))) {
            if (s_.console) s_.console("Failed to accept the file offer from " + offer.from + ".");
            return;
        }
        // Only an acceptance that was sent makes a record. Without the record, on_file_data drops
        // whatever this sender delivers.
        accepted_offers.accept(offer.from, offer.files);
        if (s_.has_chat(offer.from))
            s_.system_line(offer.from, "Accepting " + n + " file(s): " + shown_list(names) + "...");
        return;
    }
    if (!s_.send(msg::file_decline(offer.transfer_id))) {
        if (s_.console) s_.console("Failed to decline the file offer from " + offer.from + ".");
        return;
    }
    if (s_.has_chat(offer.from)) s_.system_line(offer.from, "Declined " + n + " file(s) from " + offer.from);
}

void TransferFlow::on_file_offer_failed(const Json& message) {
    auto failed = read_file_offer_failed(message);
    s_.play_sound("file_error.wav");
    std::string text = "File transfer failed: " + failed.reason;
    if (s_.has_chat(failed.to))
        s_.error_line(failed.to, text);
    else
        s_.notice("File Transfer Error", text, true);
}

// Taking the paths also removes them, so a second acceptance of the same offer finds none and
// cannot send the files twice. The data is then sent under the answer's transfer id, not under the
// key used for the lookup.
void TransferFlow::on_file_accepted(const Json& message) {
    auto answer = read_file_answer(message);
    if (!answer) return;
    auto paths = pending_file_paths.take(offer_key(*answer));
    if (paths.empty()) {
        if (s_.has_chat(answer->to)) s_.error_line(answer->to, "File transfer error: files no longer available.");
        return;
    }
    s_.start_sending(std::move(paths), answer->transfer_id, answer->to);
}

void TransferFlow::on_file_declined(const Json& message) {
    auto answer = read_file_answer(message);
    if (!answer) return;
    // Called only to forget the paths; the returned list is not needed.
    pending_file_paths.take(offer_key(*answer));
    s_.play_sound("file_error.wav");
    std::string text = answer->to + " declined your file(s): " + shown_list(answer_names(answer->files));
    if (s_.has_chat(answer->to))
        s_.system_line(answer->to, text);
    else
        s_.notice("File Declined", text, false);
}

// One line uses up one accepted offer, even if some or all of its entries fail to save. Each entry
// succeeds or fails on its own, so a bad one does not stop those after it.
void TransferFlow::on_file_data(const Json& message, StreamedFiles* streamed) {
    auto incoming = read_file_data(message);
    if (!incoming) return;
    const std::string& sender = incoming->from;
    std::vector<std::string> arriving;
    for (const auto& f : incoming->files) arriving.push_back(f.filename);
    // Several accepted offers from one sender may be waiting, so the arriving names help to pick
    // the one this line belongs to.
    auto offered = accepted_offers.take(sender, arriving);
    if (!offered) {
        if (s_.console) s_.console("File data from " + sender + " without an accepted offer was dropped.");
        return;
    }
    // The files have streamed through the heaps: whatever the outcome, give
    // back the memory they keep free.
    struct ReleaseHeap {
        // As a destructor this runs on every return below, including the early ones.
        ~ReleaseHeap() { release_free_heap(); }
    } release_heap;
    fs::path dir = s_.received_dir();
    std::string error;
    if (!ensure_dir(dir, &error)) {
        if (s_.console) s_.console("Cannot create the received files folder: " + error);
        return;
    }
    std::vector<std::string> saved_names;
    std::vector<fs::path> saved_paths;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < incoming->files.size(); ++i) {
        const auto& f = incoming->files[i];
        std::string saved_name;
        fs::path saved_path;
        std::optional<std::int64_t> limit;
        // Claiming removes the entry from the offer, so two arriving files of one name need two
        // offered entries of that name. An incomplete entry claims nothing.
        if (f.complete) limit = claim_offered_entry(*offered, f.filename);
        // `i` must be the position the entry had when its data streamed in. The part is taken even
        // if the entry is refused below, so it does not outlive this pass of the loop.
        auto part = streamed ? streamed->take(i) : std::nullopt;
        bool ok = false;
        // The first matching reason wins. A streamed entry whose part failed must stop here with
        // its own error: its data in the line is empty, and falling through to save_received_file
        // would treat that as the content.
        if (!f.complete)
            error = "the entry has no file name or no data";
        else if (!limit)
            error = "the file was not part of the accepted offer";
        else if (part && !part->part)
            error = part->error;
        else if (part)
            ok = part->part->commit(dir, f.filename, *limit, &saved_name, &saved_path, &error);
        else
            ok = save_received_file(dir, f.filename, f.data, *limit, &saved_name, &saved_path, &error);
        if (!ok) {
            if (++failures > kReportedFailures) continue;
            s_.play_sound("file_error.wav");
            if (s_.has_chat(sender))
                s_.error_line(sender, "Failed to save file '" + shown(f.filename) + "': " + error);
            continue;
        }
        transfer_history.add("received", sender, saved_name, saved_path.string(), "received");
        saved_names.push_back(saved_name);
        saved_paths.push_back(saved_path);
    }
    // With 8 failures, five get their own line and this one reports 3 more.
    if (failures > kReportedFailures && s_.has_chat(sender))
        s_.error_line(sender, "Failed to save " + std::to_string(failures - kReportedFailures) + " more file(s).");
    if (saved_names.empty()) return;
    std::string n = std::to_string(saved_names.size());
    bool chat = s_.has_chat(sender);
    // With a chat window its line tells; without one, the notification.
    if (s_.announce) {
        s_.announce({AnnounceKind::FileReceived, sender, ""}, chat ? "" : "Files Received",
                    sender + " sent you " + n + " file(s)");
    } else {
        s_.play_sound("file_receive.wav");
        if (!chat) s_.notify("Files Received", sender + " sent you " + n + " file(s)");
    }
    if (chat) s_.system_line(sender, n + " file(s) received and saved: " + shown_list(saved_names));
    if (!s_.auto_open()) return;
    // Opening starts only after every file has been saved and announced. The two saved lists were
    // filled together, so one index serves both.
    for (std::size_t i = 0; i < saved_paths.size(); ++i) {
        if (may_auto_open(saved_paths[i])) {
            s_.open(saved_paths[i]);
            continue;
        }
        std::string text = "Not opened automatically (a program or script): " + shown(saved_names[i]);
        if (chat)
            s_.system_line(sender, text);
        else if (s_.console)
            s_.console(text);
    }
}

// These names come from the user's own files, so they are shown uncut. The history stops at the
// shorter list, so uneven lists cannot be read past their end.
void TransferFlow::_on_files_sent(const std::string& to, const std::vector<std::string>& names,
                                  const std::vector<fs::path>& paths) {
    release_free_heap();
    s_.play_sound("file_send.wav");
    for (std::size_t i = 0; i < names.size() && i < paths.size(); ++i)
        transfer_history.add("sent", to, names[i], paths[i].string(), "sent");
    if (s_.has_chat(to)) s_.system_line(to, std::to_string(names.size()) + " file(s) sent: " + joined_names(names));
}

void TransferFlow::_on_file_send_error(const std::string& to, const std::string& error) {
    release_free_heap();
    s_.play_sound("file_error.wav");
    if (s_.has_chat(to)) s_.error_line(to, "Failed to send file(s): " + error);
}

// The result tells the caller whether the action belongs here, not whether handling it succeeded.
// Only file_data uses `streamed`.
bool TransferFlow::dispatch(const std::string& action, const Json& message, StreamedFiles* streamed) {
    if (action == "file_offer") on_file_offer(message);
    else if (action == "file_offer_failed") on_file_offer_failed(message);
    else if (action == "file_accepted") on_file_accepted(message);
    else if (action == "file_declined") on_file_declined(message);
    else if (action == "file_data") on_file_data(message, streamed);
    else return false;
    return true;
}

bool send_file_data(const std::vector<fs::path>& paths, const std::string& transfer_id, const std::string& to,
                    const LineOut& out, std::string* error) {
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    // Every file is checked before anything is written, and each is opened
    // only when its turn comes: however many there are, one is open at a time.
    for (const auto& path : paths) {
        // The size query and the trial opening catch different failures: a file may have a
        // readable size and still refuse to open.
        std::string name = path.filename().string();
        std::error_code ec;
        (void)fs::file_size(path, ec);
        if (ec) return fail("Cannot read file '" + name + "': " + ec.message());
        if (!std::ifstream(path, std::ios::binary)) return fail("Cannot read file '" + name + "'");
    }
    // The JSON writer writes the line with a marker in place of each file's
    // data; the Base64 text then streams in place of the markers.
    std::string marker = "pellix-data-" + random_uuid4_hex() + "-";
    std::vector<msg::FileDataItem> items;
    for (std::size_t i = 0; i < paths.size(); ++i)
        items.push_back({paths[i].filename().string(), marker + std::to_string(i)});
    // The marker holds only letters, digits and hyphens, which JSON writes unescaped, so it can be
    // found again literally. Its random part keeps it from matching a file name.
    std::string frame = to_wire_line(msg::file_data(transfer_id, to, items));

    if (!out.begin()) return fail("the connection to the server is closed");
    auto closed = [&] {
        out.end();
        return fail("the connection to the server is closed");
    };
    // Everything in `frame` before `at` has already been passed on or is a replaced marker.
    std::size_t at = 0;
    std::vector<unsigned char> chunk(kSendChunk);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The closing quote belongs to the search text so that the marker ending in 1 does not
        // match the one ending in 10.
        std::string m = marker + std::to_string(i) + '"';
        std::size_t found = frame.find(m, at);
        std::string part = frame.substr(at, found - at);
        at = found + m.size() - 1;  // the closing quote stays
        std::ifstream file(paths[i], std::ios::binary);
        for (;;) {
            part.reserve(part.size() + kSendChunk / 3 * 4);
            if (file) file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            // A full chunk of 196608 bytes gives 262144 characters without padding. Only the last
            // read comes up short, so "=" can appear only at the end of a file's text.
            append_base64(part, chunk.data(), static_cast<std::size_t>(file.is_open() ? file.gcount() : 0));
            // The file may have vanished or become unreadable since the check at the top.
            if (!file.is_open() || file.bad()) {
                // Half a file is on the wire: "!" makes the entry undecodable.
                out.write(part + "!" + frame.substr(at));
                out.end();
                return fail("Cannot read file '" + paths[i].filename().string() + "'");
            }
            if (!out.write(std::move(part))) return closed();
            // The string was moved from, so it is cleared to give the next pass a known empty
            // start.
            part.clear();
            // Tested after writing, because the read that reaches the end may still deliver bytes.
            // A file of exactly one chunk takes a second pass that reads nothing.
            if (file.eof()) break;
        }
    }
    // The rest of the frame after the last marker closes the JSON and the line.
    if (!out.write(frame.substr(at)) || !out.end()) return fail("the connection to the server is closed");
    return true;
}

}  // namespace pellix
