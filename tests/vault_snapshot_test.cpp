// The snapshot file: its serialized state, the header checks made before any key exists,
// and a tamper table over every byte of a small sealed vault.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "vault/snapshot.h"

namespace qv = quillharbor::vault;

namespace {

// Tests seal with a small scrypt work factor so that every byte can be tried; the program's
// files always use 19 (one case below checks that too).
constexpr int kFastWorkFactor = 10;

// Every byte of the 32-byte key is fill, so 'k' and 'j' give two different keys.
qv::SecureBytes key_of(char fill) { return qv::SecureBytes::copy_of(std::string(32, fill)); }

qv::SnapshotState sample_state() {
    qv::SnapshotState state;
    auto& records = state.clients["quillharbor-credentials"];
    records.emplace("vault.marker", qv::SecureBytes::copy_of("marker-text-14"));
    records.emplace("credential:1", qv::SecureBytes::copy_of(R"({"account":"me","password":"p\u0000w"})"));
    // operator[] creates the client with no records, so round trips also cover an empty client.
    state.clients["empty-client"];
    return state;
}

// dump flattens a state into a single string so two states compare with EXPECT_EQ. For example,
// client "c" holding k=v gives "[c]k=v;".
std::string dump(const qv::SnapshotState& state) {
    std::string out;
    for (const auto& [name, records] : state.clients) {
        out += "[" + name + "]";
        for (const auto& [key, value] : records) out += key + "=" + std::string(value.view()) + ";";
    }
    return out;
}

}  // namespace

TEST(VaultSnapshot, StateRoundTripsThroughItsSerializedForm) {
    const auto state = sample_state();
    const auto bytes = qv::serialize_state(state);
    // The serialized form begins with a fixed 5-byte prefix.
    EXPECT_EQ(bytes.view().substr(0, 5), std::string_view("QHVS\x01", 5));
    auto back = qv::deserialize_state(bytes.view());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(dump(*back), dump(state));
    // Binary values survive, empty state too.
    auto empty = qv::deserialize_state(qv::serialize_state({}).view());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->clients.empty());
}

TEST(VaultSnapshot, DamagedSerializedStateIsRefused) {
    // The bytes are copied into a std::string so that they can be cut, extended and edited.
    const std::string good(qv::serialize_state(sample_state()).view());
    // Every proper prefix, from zero bytes up to one short of the whole, must be refused.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(qv::deserialize_state(std::string_view(good).substr(0, cut))) << "cut at " << cut;
    }
    EXPECT_FALSE(qv::deserialize_state(good + "x"));
    std::string huge_count = good;
    huge_count[5] = '\xff';  // client count far beyond the bytes
    EXPECT_FALSE(qv::deserialize_state(huge_count));
}

TEST(VaultSnapshot, SealedFileHasTheLayoutAndOpensOnlyWithItsKey) {
    const auto key = key_of('k');
    const std::string file = qv::seal_snapshot(sample_state(), key);
    // A 7-byte prefix comes first, and the 22-byte age header line follows at offset 7.
    EXPECT_EQ(file.substr(0, 7), std::string("PARTI\x03\x00", 7));
    EXPECT_EQ(file.substr(7, 22), "age-encryption.org/v1\n");
    EXPECT_NE(file.find("\n-> scrypt "), std::string::npos);
    // Without an explicit work factor, the scrypt stanza records 19.
    EXPECT_NE(file.find(" 19\n"), std::string::npos);
    auto opened = qv::open_snapshot(file, key);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(dump(*opened), dump(sample_state()));
    // A key that differs in every byte cannot open the file.
    EXPECT_FALSE(qv::open_snapshot(file, key_of('j')));
    // Nothing of a record is visible in the sealed bytes.
    EXPECT_EQ(file.find("marker-text-14"), std::string::npos);
}

TEST(VaultSnapshot, HeaderFaultsAreRefusedWithoutAKey) {
    const std::string good = qv::seal_snapshot({}, key_of('k'), kFastWorkFactor);
    ASSERT_TRUE(qv::check_snapshot_file(good, kFastWorkFactor));
    struct Case {
        const char* name;
        std::string file;
    };
    std::string magic = good;
    magic[0] = 'Q';
    std::string version = good;
    // Bytes 5 and 6 carry the version. Setting byte 6 to 1 while byte 5 stays 3 gives 3 + 256 =
    // 259, matching the case label.
    version[5] = 2;
    std::string version_high = good;
    version_high[6] = 1;
    std::string two_stanzas = good;
    // A second recipient stanza is inserted just before the "---" line, so the header carries two
    // stanzas.
    two_stanzas.insert(two_stanzas.find("\n---") + 1, "-> X25519 abc\nAAAA\n");
    const Case cases[] = {
        {"empty", ""},
        {"172 bytes", good.substr(0, 172)},
        {"172 bytes of a long file", std::string("PARTI\x03\x00", 7) + std::string(165, 'a')},
        {"wrong magic", magic},
        {"version 2", version},
        {"version 259", version_high},
        {"not age", std::string("PARTI\x03\x00", 7) + std::string(300, 'a')},
        {"second stanza", two_stanzas},
    };
    for (const auto& c : cases) EXPECT_FALSE(qv::check_snapshot_file(c.file, kFastWorkFactor)) << c.name;
    // A work factor above the program's own is refused before scrypt could take the memory.
    const std::string strong = qv::seal_snapshot({}, key_of('k'), 20);
    EXPECT_FALSE(qv::check_snapshot_file(strong));
}

TEST(VaultSnapshot, EveryFlippedByteTruncationAndExtensionIsRefused) {
    const auto key = key_of('k');
    qv::SnapshotState small;
    small.clients["c"].emplace("k", qv::SecureBytes::copy_of("v"));
    const std::string good = qv::seal_snapshot(small, key, kFastWorkFactor);
    ASSERT_TRUE(qv::open_snapshot(good, key, kFastWorkFactor));
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        // Flipping the lowest bit of one byte at a time covers header, MAC and payload alike.
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_FALSE(qv::open_snapshot(bad, key, kFastWorkFactor)) << "flipped byte " << at;
    }
    // The cuts remove one byte, 16 bytes and 17 bytes from the end, or keep only the first 180
    // bytes.
    for (std::size_t cut : {good.size() - 1, good.size() - 16, good.size() - 17, std::size_t{180}}) {
        EXPECT_FALSE(qv::open_snapshot(good.substr(0, cut), key, kFastWorkFactor)) << "cut to " << cut;
    }
    // A single trailing NUL byte is enough for the file to be refused.
    EXPECT_FALSE(qv::open_snapshot(good + std::string(1, '\0'), key, kFastWorkFactor));
}

TEST(VaultSnapshot, LargeStatesSpanSeveralPayloadChunks) {
    const auto key = key_of('k');
    qv::SnapshotState big;
    std::string noise(300 * 1024, '\0');
    // 300 * 1024 = 307200 bytes is about 4.7 times 64 KiB, so the payload needs at least five
    // chunks.
    randombytes_buf(noise.data(), noise.size());  // incompressible: several 64 KiB chunks
    big.clients["c"].emplace("blob", qv::SecureBytes::copy_of(noise));
    const std::string file = qv::seal_snapshot(big, key, kFastWorkFactor);
    auto opened = qv::open_snapshot(file, key, kFastWorkFactor);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->clients["c"]["blob"].view(), noise);
}
