#pragma once

#include <string>

namespace vitalon::results {

// Where a shared PostgreSQL results server is, read from
// postgresql://user[:password]@host[:port]/database, or with
// ?host=/socket/folder (and no host before the slash) for a Unix socket.
struct ServerAddress {
    std::string user;
    std::string password;  // never shown: see maskedAddress
    std::string host;      // a host name, an address, or a socket folder (starts with '/')
    int port = 5432;
    std::string database;

    bool operator==(const ServerAddress&) const = default;
};

struct ParsedAddress {
    ServerAddress address;
    std::string error;  // what is wrong with the text, without its password

    bool ok() const { return error.empty(); }
};

ParsedAddress parseServerAddress(const std::string& text);

// The address as it may be shown or logged: the password, if any, as "***".
std::string maskedAddress(const ServerAddress& address);
// The same for text that may not parse: any password between "//user:" and
// "@" becomes "***".
std::string maskedAddressText(const std::string& text);

}  // namespace vitalon::results
