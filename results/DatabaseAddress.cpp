#include "DatabaseAddress.h"

#include <QUrl>
#include <QUrlQuery>

namespace vitalon::results {

namespace {

bool isSchemeOf(const QString& scheme) {
    return scheme == QLatin1String("postgresql") || scheme == QLatin1String("postgres");
}

}  // namespace

std::string maskedAddressText(const std::string& text) {
    // Without a scheme the text is no address at all, but "user:secret@host"
    // still carries a password: everything up to the last '@' counts then.
    const auto schemeEnd = text.find("://");
    const auto authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    auto authorityEnd =
        schemeEnd == std::string::npos ? text.size() : text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) {
        authorityEnd = text.size();
    }
    // The last '@' of the authority ends the user information: a password may
    // contain '@' itself.
    const auto at = text.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityStart) {
        return text;
    }
    const auto colon = text.find(':', authorityStart);
    if (colon == std::string::npos || colon > at) {
        return text;
    }
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

std::string maskedAddress(const ServerAddress& address) {
    std::string text = "postgresql://" + address.user;
    if (!address.password.empty()) {
        text += ":***";
    }
    text += "@";
    const bool socket = !address.host.empty() && address.host.front() == '/';
    if (!socket) {
        text += address.host + ":" + std::to_string(address.port);
    }
    text += "/" + address.database;
    if (socket) {
        text += "?host=" + address.host;
    }
    return text;
}

ParsedAddress parseServerAddress(const std::string& text) {
    const std::string shown = maskedAddressText(text);
    auto refuse = [&](const std::string& why) {
        return ParsedAddress{{}, "the results database \"" + shown + "\" " + why};
    };
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty()) {
        return {{}, "no results database given: expected postgresql://user@host/database"};
    }
    if (!url.isValid()) {
        return refuse(
            "is not an address: expected postgresql://user[:password]@host[:port]/"
            "database");
    }
    if (!isSchemeOf(url.scheme())) {
        return refuse("does not start with postgresql://");
    }
    ServerAddress address;
    address.user = url.userName(QUrl::FullyDecoded).toStdString();
    address.password = url.password(QUrl::FullyDecoded).toStdString();
    address.host = url.host(QUrl::FullyDecoded).toStdString();
    const int port = url.port(5432);
    if (port <= 0 || port > 65535) {
        return refuse("has no valid port");
    }
    address.port = port;
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    if (path.isEmpty() || path.contains(QLatin1Char('/'))) {
        return refuse("names no database after the host (.../database)");
    }
    address.database = path.toStdString();
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            if (!value.startsWith(QLatin1Char('/'))) {
                return refuse("has a host= that is not a socket folder (it must start with /)");
            }
            if (!address.host.empty()) {
                return refuse("names both a host and a socket folder");
            }
            address.host = value.toStdString();
        } else {
            return refuse("has an option this program does not know: " + key.toStdString());
        }
    }
    if (address.host.empty()) {
        return refuse("names no host (...@host/database, or ?host=/socket/folder)");
    }
    if (address.user.empty()) {
        return refuse("names no user (postgresql://user@host/database)");
    }
    return {address, {}};
}

}  // namespace vitalon::results
