#include "config/credentials.h"

#include "config/values.h"

#include <iostream>

namespace pellix {
namespace fs = std::filesystem;

void print_console_line(const std::string& line) { std::cout << line << std::endl; }

std::string credential_account(std::string_view username, const ServerEntry& server) {
    return std::string(username) + "@" + lower_ascii(server.host) + ":" + std::to_string(server.port);
}

ServerEntry credential_server_entry(const Json& settings, const fs::path& client_conf) {
    std::vector<ServerEntry> entries = settings_server_entries(settings, client_conf);
    std::string last = json_text(settings, "last_server_name");
    std::string wanted = last.empty() ? json_text(settings, "primary_server_name") : last;
    for (const auto& e : entries) {
        if (e.name == wanted) return e;
    }
    return entries.front();
}

CredentialStore::CredentialStore(std::shared_ptr<CredentialBackend> backend, ConsoleSink console,
                                 fs::path client_conf)
    : backend_(std::move(backend)), console_(std::move(console)), client_conf_(std::move(client_conf)) {
    if (!console_) console_ = [](const std::string&) {};
}

std::string CredentialStore::load_password_account(const std::string& username, const std::string& account) {
    if (username.empty()) return {};
    for (const std::string& form : {account, username}) {
        CredentialResult r = backend_->get(kPasswordService, form);
        if (r.error) {
            console_("Keyring error (load): " + *r.error);
            return {};
        }
        if (r.value && !r.value->empty()) return *r.value;
    }
    return {};
}

std::string CredentialStore::load_password(const std::string& username, const Json& settings) {
    if (username.empty()) return {};
    return load_password_account(username, credential_account(username, credential_server_entry(settings, client_conf_)));
}

std::string CredentialStore::load_password_for(const std::string& username, const ServerEntry& server) {
    if (username.empty()) return {};
    return load_password_account(username, credential_account(username, normalize_server_entry(server)));
}

void CredentialStore::sync_password(const std::string& username, const std::string& password, bool remember,
                                    const ServerEntry& server) {
    if (username.empty()) return;
    std::string account = credential_account(username, normalize_server_entry(server));
    auto key = std::make_pair(std::string(kPasswordService), account);
    if (remember && !password.empty()) {
        {
            std::lock_guard lock(cache_mutex_);
            auto it = write_cache_.find(key);
            if (it != write_cache_.end() && it->second == password) return;
        }
        CredentialResult r = backend_->set(kPasswordService, account, password);
        if (r.error) {
            console_("Keyring error (save): " + *r.error);
            return;
        }
        std::lock_guard lock(cache_mutex_);
        write_cache_[key] = password;
        return;
    }
    // Forget the cache entry whatever the store says, so that remembering the
    // same password again later always writes it.
    {
        std::lock_guard lock(cache_mutex_);
        write_cache_.erase(key);
    }
    CredentialResult stored = backend_->get(kPasswordService, account);
    if (!stored.error && stored.value) backend_->remove(kPasswordService, account);
}

std::string CredentialStore::passkey_account(const std::string& username, const Json& settings,
                                             const std::optional<ServerEntry>& server) const {
    ServerEntry target = server ? normalize_server_entry(*server) : credential_server_entry(settings, client_conf_);
    return credential_account(username, target);
}

std::string CredentialStore::load_passkey_token(const std::string& username, const Json& settings,
                                                const std::optional<ServerEntry>& server) {
    if (username.empty()) return {};
    CredentialResult r = backend_->get(kPasskeyService, passkey_account(username, settings, server));
    if (r.error) {
        console_("Keyring error (passkey load): " + *r.error);
        return {};
    }
    return r.value.value_or("");
}

bool CredentialStore::store_passkey_token(const std::string& username, const std::string& token,
                                          const Json& settings, const std::optional<ServerEntry>& server) {
    if (username.empty()) return false;
    CredentialResult r = backend_->set(kPasskeyService, passkey_account(username, settings, server), token);
    if (r.error) {
        console_("Keyring error (passkey save): " + *r.error);
        return false;
    }
    return true;
}

void CredentialStore::delete_passkey_token(const std::string& username, const Json& settings,
                                           const std::optional<ServerEntry>& server) {
    if (username.empty()) return;
    std::string account = passkey_account(username, settings, server);
    CredentialResult stored = backend_->get(kPasskeyService, account);
    if (!stored.error && stored.value && !stored.value->empty()) backend_->remove(kPasskeyService, account);
}

CredentialStore& app_credential_store() {
    static CredentialStore store{std::shared_ptr<CredentialBackend>(make_platform_credential_backend())};
    return store;
}

}  // namespace pellix
