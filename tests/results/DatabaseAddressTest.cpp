#include <gtest/gtest.h>

#include "DatabaseAddress.h"

namespace vitalon::results {
namespace {

TEST(ServerAddress, ReadsUserPasswordHostPortAndDatabase) {
    const ParsedAddress parsed =
        parseServerAddress("postgresql://tester:s%40cret@db.lab:6543/results");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.address, (ServerAddress{"tester", "s@cret", "db.lab", 6543, "results"}));
    EXPECT_EQ(maskedAddress(parsed.address), "postgresql://tester:***@db.lab:6543/results");
}

TEST(ServerAddress, DefaultsThePortAndTakesASocketFolder) {
    const ParsedAddress tcp = parseServerAddress("postgres://tester@10.0.0.5/results");
    ASSERT_TRUE(tcp.ok()) << tcp.error;
    EXPECT_EQ(tcp.address.port, 5432);
    EXPECT_EQ(maskedAddress(tcp.address), "postgresql://tester@10.0.0.5:5432/results");

    const ParsedAddress socket =
        parseServerAddress("postgresql://tester@/results?host=/run/vitalon%20db");
    ASSERT_TRUE(socket.ok()) << socket.error;
    EXPECT_EQ(socket.address.host, "/run/vitalon db");
    EXPECT_EQ(socket.address.database, "results");
    EXPECT_EQ(maskedAddress(socket.address), "postgresql://tester@/results?host=/run/vitalon db");
}

TEST(ServerAddress, MalformedTextIsRefusedWithoutItsPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no results database given"},
        {"mysql://tester:hunter22@db/results", "does not start with postgresql://"},
        {"postgresql://tester:hunter22@db", "names no database"},
        {"postgresql://tester:hunter22@db/a/b", "names no database"},
        {"postgresql://tester:hunter22@/results", "names no host"},
        {"postgresql://:hunter22@db/results", "names no user"},
        {"postgresql://tester:hunter22@db:99999/results", "port"},
        {"postgresql://tester:hunter22@db/results?host=relative", "socket folder"},
        {"postgresql://tester:hunter22@db/results?host=/tmp", "both a host and a socket"},
        {"postgresql://tester:hunter22@db/results?sslmode=disable", "does not know: sslmode"},
        {"postgresql://tester:hunter22@d b/results", "is not an address"},
        {"db.lab/results", "does not start with postgresql://"},
    };
    for (const auto& [text, expected] : cases) {
        const ParsedAddress parsed = parseServerAddress(text);
        EXPECT_FALSE(parsed.ok()) << text;
        EXPECT_NE(parsed.error.find(expected), std::string::npos) << text << " -> " << parsed.error;
        EXPECT_EQ(parsed.error.find("hunter22"), std::string::npos) << parsed.error;
    }
}

TEST(ServerAddress, MaskingTextHidesOnlyThePassword) {
    EXPECT_EQ(maskedAddressText("postgresql://u:p@ss@h/db"), "postgresql://u:***@h/db");
    EXPECT_EQ(maskedAddressText("postgresql://u@h:5433/db"), "postgresql://u@h:5433/db");
    EXPECT_EQ(maskedAddressText("postgresql://h:5433/db"), "postgresql://h:5433/db");
    EXPECT_EQ(maskedAddressText("not an address"), "not an address");
    // Text that is no address still has its password masked.
    EXPECT_EQ(maskedAddressText("notaurl:secret@x"), "notaurl:***@x");
    EXPECT_EQ(parseServerAddress("notaurl:secret@x").error.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vitalon::results
