// The credential backend of Linux desktops: the Secret Service (GNOME
// Keyring, KWallet) over the session D-Bus, through libsecret.
//
// Items carry the attributes "service" and "username" (the account text).
// Every call is bounded: it runs on a worker thread and is given up, and
// cancelled, when the Secret Service has not answered within the time limit
// (no bus, a service that never replies, a locked keyring waiting for a
// password prompt). A call given up reports an error marked `timed_out`.
// Stores and removals may be given a longer limit than lookups: they can run
// where nobody waits for them, and a locked keyring's unlock prompt needs a
// person to answer it.
#pragma once

#include "config/credentials.h"

#include <chrono>
#include <optional>

namespace pellix {

class SecretServiceBackend : public CredentialBackend {
public:
    // `write_time_limit` bounds set() and remove(); the same as `time_limit`
    // when not given.
    explicit SecretServiceBackend(std::chrono::milliseconds time_limit = std::chrono::seconds(4),
                                  std::optional<std::chrono::milliseconds> write_time_limit = std::nullopt);

    CredentialResult get(const std::string& service, const std::string& account) override;
    CredentialResult set(const std::string& service, const std::string& account, const std::string& secret) override;
    CredentialResult remove(const std::string& service, const std::string& account) override;

private:
    std::chrono::milliseconds time_limit_;
    std::chrono::milliseconds write_time_limit_;
};

}  // namespace pellix
