// The TPM event log table: which format is taken, how many bytes are
// copied, what the final-events table adds, and the firmware answers that
// must not lead to a copy at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "event_log_fixtures.h"
#include "fake_tcg2.h"
#include "firmware_fixture.h"
#include "tpm_event_log.h"
#include "uefi/tcg_event_log.h"

namespace {

const std::vector<algorithm_size> sha1_sha256 = {{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}};

// A crypto-agile log: the header event and two events, the last one the
// 80-byte event of two digests and 8 data bytes. Bytes follow the log so
// that a copy of too much would show.
packed_log agile_log() {
    packed_log log;
    log.add(sha1_sha256_header_event());
    log.add(agile_event(1, sha1_sha256, 30));
    log.add(agile_event(13, sha1_sha256, 8));
    log.data.insert(log.data.end(), 16, 0xee);
    return log;
}
constexpr uint32_t AGILE_LOG_SIZE = 69 + 102 + 80;

// Events for the final-events table: 80, 92 and 73 bytes.
const bytes final_event_1 = agile_event(13, sha1_sha256, 8);
const bytes final_event_2 = agile_event(13, sha1_sha256, 20);
const bytes final_event_3 = agile_event(5, sha1_sha256, 1);

class TpmLogTest : public FirmwareTest {
protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        prepare();
    }
    void prepare() {
        tcg2 = fake_tcg2();
        tcg2.install(*firmware);
    }
    void restart() {
        start_firmware();
        prepare();
    }
    void use_final_events(const bytes& table) {
        final_events = table;
        firmware->install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_events.data());
    }
    const tpm_event_log_table* published() const {
        return static_cast<const tpm_event_log_table*>(firmware->find_table(TPM_LOG_TABLE_GUID));
    }
    // The table's block as a whole, checked to be the live EfiLoaderData
    // pool of log_size + 12 bytes.
    bytes published_block() const {
        const tpm_event_log_table* table = published();
        if (table == nullptr) {
            ADD_FAILURE() << "no table";
            return {};
        }
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            if (allocation.address == reinterpret_cast<uintptr_t>(table)) {
                EXPECT_TRUE(allocation.is_pool);
                EXPECT_EQ(allocation.type, EfiLoaderData);
                EXPECT_EQ(allocation.bytes, table->log_size + 12u);
                const uint8_t* start = reinterpret_cast<const uint8_t*>(table);
                return bytes(start, start + allocation.bytes);
            }
        }
        ADD_FAILURE() << "the table is not a live pool block";
        return {};
    }
    // The block expected for a log: the header fields, the log's first
    // log_size bytes and three zero bytes.
    static bytes expected_block(uint32_t log_size, uint32_t preboot, uint8_t format,
                                const uint8_t* log) {
        bytes block(12 + log_size, 0);
        put_le32(&block[0], log_size);
        put_le32(&block[4], preboot);
        block[8] = format;
        std::memcpy(&block[9], log, log_size);
        return block;
    }
    void expect_no_table() const {
        EXPECT_EQ(published(), nullptr);
        EXPECT_EQ(firmware->count_calls(fake_service::AllocatePool), 0u);
        EXPECT_EQ(firmware->console_text(), "");
    }

    fake_tcg2 tcg2;
    bytes final_events;
};

TEST_F(TpmLogTest, WithoutATpmNothingIsMadeOrSaid) {
    start_firmware();
    save_tpm_event_log();
    expect_no_table();
}

struct no_log_case {
    const char* name;
    event_log_answer agile;
    event_log_answer tcg12;
};

TEST_F(TpmLogTest, NoLogInEitherFormatMeansNoTable) {
    const no_log_case cases[] = {
        {"both fail", {EFI_UNSUPPORTED}, {EFI_UNSUPPORTED}},
        {"crypto-agile at 0, 1.2 fails", {EFI_SUCCESS, 0, 0}, {EFI_INVALID_PARAMETER}},
        {"crypto-agile fails, 1.2 at 0", {EFI_INVALID_PARAMETER}, {EFI_SUCCESS, 0, 0}},
        {"both at 0", {EFI_SUCCESS, 0, 0x1000}, {EFI_SUCCESS, 0, 0x1000}},
    };
    for (const no_log_case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = c.agile;
        tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2] = c.tcg12;

        save_tpm_event_log();

        EXPECT_EQ(tcg2.asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
        expect_no_table();
    }
}

TEST_F(TpmLogTest, ATcg12LogIsTakenWhenTheCryptoAgileOneIsMissing) {
    // Last event 100 bytes after the first, with EventSize 10: 142 bytes.
    packed_log log;
    log.add(tcg12_event(8, 68));
    log.add(tcg12_event(13, 10));
    log.data.insert(log.data.end(), 16, 0xee);
    ASSERT_EQ(log.offsets[1], 100u);

    for (const event_log_answer& agile : {event_log_answer{EFI_NOT_FOUND},
                                          event_log_answer{EFI_SUCCESS, 0, 0}}) {
        restart();
        // A final-events table counts only for crypto-agile logs.
        use_final_events(final_events_table(1, {final_event_1}));
        tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = agile;
        tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.event(0), log.event(1));

        save_tpm_event_log();

        EXPECT_EQ(tcg2.asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
        EXPECT_EQ(published_block(), expected_block(142, 0, 1, log.event(0)));
        EXPECT_EQ(firmware->console_text(), "");
    }
}

TEST_F(TpmLogTest, AFinalEventsTableDoesNotCountForATcg12Log) {
    // Even when the 1.2 log begins with an event that looks like the
    // header of a crypto-agile one.
    packed_log log;
    log.add(sha1_sha256_header_event());
    log.add(tcg12_event(13, 10));
    use_final_events(final_events_table(1, {final_event_1}));
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.event(0), log.event(1));

    save_tpm_event_log();

    EXPECT_EQ(published_block(), expected_block(69 + 42, 0, 1, log.event(0)));
}

TEST_F(TpmLogTest, ACryptoAgileLogIsCopiedToTheEndOfItsLastEvent) {
    const packed_log log = agile_log();
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.event(0), log.event(2));
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.event(0), log.event(2));

    save_tpm_event_log();

    EXPECT_EQ(tcg2.asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2}));
    EXPECT_EQ(published_block(), expected_block(AGILE_LOG_SIZE, 0, 2, log.event(0)));
    EXPECT_EQ(firmware->console_text(), "");
}

TEST_F(TpmLogTest, AnEmptyCryptoAgileLogStillCarriesTheFinalEventBytes) {
    const packed_log log = agile_log();
    use_final_events(final_events_table(2, {final_event_1, final_event_2}));
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.event(0), nullptr);

    save_tpm_event_log();

    EXPECT_EQ(published_block(), expected_block(0, 80 + 92, 2, log.event(0)));
}

struct last_event_case {
    const char* name;
    bytes header;
    bytes last_event;
    uint32_t preboot;
};

TEST_F(TpmLogTest, ALastEventThatFailsACheckIsLeftOut) {
    bytes bad_signature = sha1_sha256_header_event();
    bad_signature[32] = 's';
    const last_event_case cases[] = {
        {"an algorithm the header does not list", sha1_sha256_header_event(),
         agile_event(13, {{TPM_ALG_SHA1, 20}, {TPM_ALG_SM3_256, 32}}, 8), 80},
        {"one digest for two algorithms", sha1_sha256_header_event(),
         agile_event(13, {{TPM_ALG_SHA1, 20}}, 8), 80},
        // Nothing can be measured: the final events count 0 as well.
        {"a header with another signature", bad_signature, agile_event(13, sha1_sha256, 8), 0},
    };
    for (const last_event_case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        use_final_events(final_events_table(1, {final_event_1}));
        packed_log log;
        log.add(c.header);
        log.add(agile_event(1, sha1_sha256, 30));
        log.add(c.last_event);
        tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.event(0), log.event(2));

        save_tpm_event_log();

        const uint32_t up_to_last = static_cast<uint32_t>(log.offsets[2]);
        EXPECT_EQ(published_block(), expected_block(up_to_last, c.preboot, 2, log.event(0)));
    }
}

struct final_events_case {
    const char* name;
    uint64_t number_of_events;
    std::vector<bytes> events;
    uint32_t preboot;
};

TEST_F(TpmLogTest, TheFinalEventsAreMeasuredUpToTheFirstThatFailsACheck) {
    const bytes unlisted_algorithm = agile_event(13, {{TPM_ALG_SHA1, 20}, {TPM_ALG_SM3_256, 32}}, 8);
    const bytes end_of_events = agile_event(0, sha1_sha256, 0);
    const final_events_case cases[] = {
        {"no events", 0, {final_event_1}, 0},
        {"one event", 1, {final_event_1, final_event_2}, 80},
        {"three events", 3, {final_event_1, final_event_2, final_event_3}, 80 + 92 + 73},
        {"the second of three fails", 3, {final_event_1, unlisted_algorithm, final_event_3}, 80},
        // Only the low 32 bits count, as a signed number.
        {"a count above 32 bits", 0x100000002ULL, {final_event_1, final_event_2, final_event_3},
         80 + 92},
        {"a negative count", 0x80000000ULL, {final_event_1}, 0},
        {"a count of -1", 0xffffffffULL, {final_event_1}, 0},
        // The walk stops at the end of the events: it must not go on
        // measuring the same empty event two thousand million times.
        {"a huge count", 0x7fffffffULL, {final_event_1, final_event_2, end_of_events}, 80 + 92},
    };
    for (const final_events_case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const packed_log log = agile_log();
        use_final_events(final_events_table(c.number_of_events, c.events));
        tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.event(0), log.event(2));

        save_tpm_event_log();

        ASSERT_NE(published(), nullptr);
        EXPECT_EQ(published()->preboot_event_bytes, c.preboot);
        EXPECT_EQ(published()->log_size, AGILE_LOG_SIZE);
    }
}

TEST_F(TpmLogTest, WithoutAFinalEventsTableThePrebootBytesAreZero) {
    const packed_log log = agile_log();
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.event(0), log.event(2));
    save_tpm_event_log();
    ASSERT_NE(published(), nullptr);
    EXPECT_EQ(published()->preboot_event_bytes, 0u);
}

struct unusable_log_case {
    const char* name;
    EFI_TCG2_EVENT_LOG_FORMAT format;
    EFI_PHYSICAL_ADDRESS first;
    EFI_PHYSICAL_ADDRESS last;
};

TEST_F(TpmLogTest, ALogWhoseSizeDoesNotFitIsNotCopied) {
    // A 1.2 log whose last event claims so much data that the block size
    // would wrap past 4 GiB.
    packed_log huge_tcg12;
    huge_tcg12.add(tcg12_event(8, 68));
    huge_tcg12.add(tcg12_event(13, 0));
    put_le32(&huge_tcg12.data[huge_tcg12.offsets[1] + 28], 0xffffffff - 100 - 32 - 11);
    // A crypto-agile log whose last event is 0xffffffff bytes long.
    packed_log huge_agile;
    huge_agile.add(sha1_sha256_header_event());
    huge_agile.add(agile_event(13, sha1_sha256, 0xffffffff - 72, 0));
    // A log whose last event lies below its first.
    const packed_log log = agile_log();
    const auto at = [](const uint8_t* pointer) -> EFI_PHYSICAL_ADDRESS {
        return reinterpret_cast<uintptr_t>(pointer);
    };
    const unusable_log_case cases[] = {
        {"1.2, the size wraps", 1, at(huge_tcg12.event(0)), at(huge_tcg12.event(1))},
        {"crypto-agile, the size wraps", 2, at(huge_agile.event(0)), at(huge_agile.event(1))},
        {"1.2, last below first", 1, at(log.event(2)), at(log.event(0))},
        {"crypto-agile, last below first", 2, at(log.event(2)), at(log.event(0))},
        // A 32-bit program cannot reach the log there; the low 32 bits of
        // the address would name some other memory.
        {"first event above 4 GiB", 2, 0x100000000ULL + at(log.event(0)), at(log.event(2))},
        {"last event above 4 GiB", 2, at(log.event(0)), 0x100000000ULL + at(log.event(2))},
        {"the whole log above 4 GiB", 2, 0x100000000ULL + at(log.event(0)),
         0x100000000ULL + at(log.event(2))},
    };
    for (const unusable_log_case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        tcg2.answers[c.format] = {EFI_SUCCESS, c.first, c.last};

        save_tpm_event_log();

        expect_no_table();
    }
}

TEST_F(TpmLogTest, AFailedAllocationIsReportedAndMakesNoTable) {
    const packed_log log = agile_log();
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.event(0), log.event(2));
    firmware->fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);

    save_tpm_event_log();

    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(firmware->console_text(), "EFI stub: ERROR: Unable to allocate memory for event log\n");
}

TEST_F(TpmLogTest, AFailedInstallationFreesTheBlockSilently) {
    const packed_log log = agile_log();
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.event(0), log.event(2));
    firmware->fail_call(fake_service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);

    save_tpm_event_log();

    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(firmware->count_calls(fake_service::AllocatePool), 1u);
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
    EXPECT_EQ(firmware->console_text(), "");
}

}  // namespace
