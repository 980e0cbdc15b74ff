// The size of one crypto-agile event: the digest sizes come from the log's
// header event, and every check that fails makes the size 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto_agile_event.h"
#include "event_log_fixtures.h"

namespace {

const std::vector<algorithm_size> sha1_sha256 = {{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}};

TEST(CryptoAgileEventSize, DigestSizesComeFromTheHeaderInAnyOrder) {
    const bytes header = sha1_sha256_header_event();
    // 12 + (2 + 20) + (2 + 32) + 4 + 8.
    EXPECT_EQ(crypto_agile_event_size(agile_event(13, sha1_sha256, 8).data(), header.data()), 80u);
    const bytes reversed = agile_event(13, {{TPM_ALG_SHA256, 32}, {TPM_ALG_SHA1, 20}}, 8);
    EXPECT_EQ(crypto_agile_event_size(reversed.data(), header.data()), 80u);

    // A size given by the header wins over what the event seems to hold:
    // here the header says SM3 digests take 48 bytes.
    const bytes sm3_header = spec_id_header_event({{TPM_ALG_SM3_256, 48}});
    const bytes sm3_event = agile_event(13, {{TPM_ALG_SM3_256, 48}}, 0x100);
    EXPECT_EQ(crypto_agile_event_size(sm3_event.data(), sm3_header.data()), 12u + 50 + 4 + 0x100);
}

TEST(CryptoAgileEventSize, WorksAtAnyByteAlignment) {
    const bytes header = sha1_sha256_header_event();
    const bytes event = agile_event(13, sha1_sha256, 8);
    for (size_t shift = 1; shift < 4; ++shift) {
        bytes moved_header(shift, 0xee);
        moved_header.insert(moved_header.end(), header.begin(), header.end());
        bytes moved_event(shift, 0xee);
        moved_event.insert(moved_event.end(), event.begin(), event.end());
        EXPECT_EQ(crypto_agile_event_size(moved_event.data() + shift, moved_header.data() + shift),
                  80u)
            << "shift " << shift;
    }
}

struct header_fault {
    const char* name;
    std::function<void(bytes&)> damage;
    // The event measured; one that matches the header but for the fault.
    bytes event = agile_event(13, sha1_sha256, 8);
};

TEST(CryptoAgileEventSize, AHeaderThatIsNotASpecIdEventMakesEverySizeZero) {
    const header_fault faults[] = {
        {"PCR index 1", [](bytes& h) { put_le32(&h[0], 1); }},
        {"event type not EV_NO_ACTION", [](bytes& h) { put_le32(&h[4], 4); }},
        {"a digest byte set", [](bytes& h) { h[8 + 19] = 1; }},
        {"signature of another version", [](bytes& h) { h[32 + 14] = '2'; }},
        {"signature without its NUL", [](bytes& h) { h[32 + 15] = ' '; }},
        {"no algorithms", [](bytes& h) { put_le32(&h[56], 0); }},
        // The list would reach past the header event's own data.
        {"more algorithms than the event holds", [](bytes& h) { put_le32(&h[56], 3); },
         agile_event(13, {{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SHA1, 20}}, 8)},
        {"an event size too small for the list", [](bytes& h) { put_le32(&h[28], 24 + 4 + 4); }},
    };
    for (const header_fault& fault : faults) {
        bytes header = sha1_sha256_header_event();
        fault.damage(header);
        EXPECT_EQ(crypto_agile_event_size(fault.event.data(), header.data()), 0u) << fault.name;
    }
}

TEST(CryptoAgileEventSize, AHeaderWithARepeatedAlgorithmCountsLikeTheList) {
    // The fault case above with a third digest is measurable once the
    // header really lists three algorithms: the first entry of an id wins.
    const bytes header =
        spec_id_header_event({{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SHA1, 64}});
    const bytes event =
        agile_event(13, {{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SHA1, 20}}, 8);
    EXPECT_EQ(crypto_agile_event_size(event.data(), header.data()), 12u + 22 + 34 + 22 + 4 + 8);
}

TEST(CryptoAgileEventSize, AHeaderListingThreeAlgorithmsInItsDataIsAccepted) {
    // The bound on the list is the header's EventSize: a list that ends
    // exactly at the end of the data is fine.
    bytes header = spec_id_header_event({{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SM3_256, 32}});
    put_le32(&header[28], 24 + 4 + 3 * 4);
    const bytes event = agile_event(13, {{TPM_ALG_SM3_256, 32}, {TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}}, 1);
    EXPECT_EQ(crypto_agile_event_size(event.data(), header.data()), 12u + 34 + 22 + 34 + 4 + 1);
}

struct event_case {
    const char* name;
    bytes event;
    uint32_t size;
};

TEST(CryptoAgileEventSize, EventsThatDoNotMatchTheHeaderMeasureZero) {
    const bytes header = sha1_sha256_header_event();
    const event_case cases[] = {
        {"fewer digests than algorithms", agile_event(13, {{TPM_ALG_SHA1, 20}}, 8), 0},
        {"more digests than algorithms",
         agile_event(13, {{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SHA1, 20}}, 8), 0},
        {"an algorithm the header does not list",
         agile_event(13, {{TPM_ALG_SHA1, 20}, {TPM_ALG_SM3_256, 32}}, 8), 0},
        // Type 0 and size 0 is where the firmware's writing stopped.
        {"type 0 and no data", agile_event(0, sha1_sha256, 0), 0},
        // Either one alone is a real event.
        {"type 0 with data", agile_event(0, sha1_sha256, 8), 80},
        {"no data", agile_event(13, sha1_sha256, 0), 72},
        // A size that does not fit in 32 bits cannot be a size.
        {"EventSize just past 4 GiB", agile_event(13, sha1_sha256, 0xffffffff - 71, 0), 0},
        {"EventSize 0xffffffff", agile_event(13, sha1_sha256, 0xffffffff, 0), 0},
        {"EventSize just within 4 GiB", agile_event(13, sha1_sha256, 0xffffffff - 72, 0),
         0xffffffff},
    };
    for (const event_case& c : cases) {
        EXPECT_EQ(crypto_agile_event_size(c.event.data(), header.data()), c.size) << c.name;
    }
}

}  // namespace
