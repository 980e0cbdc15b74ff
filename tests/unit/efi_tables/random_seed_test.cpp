// The seed table: which algorithm gives the fresh bytes, what an earlier
// table contributes, and that no block holding seed bytes goes back to the
// firmware without being zeroed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_rng.h"
#include "firmware_fixture.h"
#include "random_seed.h"

namespace {

const std::string ALLOCATION_WARNING = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string PROTOCOL_WARNING = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n";
// Unlike the two texts above, this one ends without a newline. The tests expect it straight after
// one of them when a failure leaves an earlier table in place.
const std::string RETAINING_WARNING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Tells the stub's firmware calls from the fixture's own by remembering where in the call list the
// stub's begin. It also copies the pool contents at each FreePool, because a block can no longer
// be inspected once it has been given back.
class SeedTest : public FirmwareTest {
protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        prepare();
    }
    // Puts the protocol on the (new) firmware and starts recording what
    // each freed pool block held at the moment it was given back.
    void prepare() {
        // A new fake drops the recorded calls and prepared answers, so that a case in a loop does
        // not see those of the case before it.
        rng = fake_rng();
        rng.install(*firmware);
        freed_contents.clear();
        firmware->on_call([this](fake_service service) {
            if (service != fake_service::FreePool) {
                return;
            }
            // The callback is told the service but not the address, so it copies all live pool
            // blocks, and freed_block later picks one by the call's argument. This relies on the
            // callback running while the block is still allocated.
            std::map<uint64_t, std::vector<uint8_t>> live;
            for (const fake_allocation& allocation : firmware->live_allocations()) {
                if (allocation.is_pool) {
                    const uint8_t* start = reinterpret_cast<const uint8_t*>(
                        static_cast<uintptr_t>(allocation.address));
                    live[allocation.address].assign(start, start + allocation.bytes);
                }
            }
            freed_contents.push_back(live);
        });
        // Calls up to here belong to the setup, and stub_calls skips them.
        first_call = firmware->calls().size();
    }
    // The order matters: prepare puts the protocol and the callback on whichever firmware is
    // current, so the new one has to exist first.
    void restart() {
        start_firmware();
        prepare();
    }

    // An earlier loader's table of `seed_size` bytes, filled 0xc0, 0xc1, ...
    rng_seed_table* install_earlier(uint32_t seed_size, uint32_t bytes_present) {
        // The claimed size and the bytes really present are separate, so that a table can announce
        // more than it holds.
        auto* table = static_cast<rng_seed_table*>(
            firmware_pool(EfiACPIReclaimMemory, sizeof(rng_seed_table) + bytes_present));
        table->seed_size = seed_size;
        for (uint32_t i = 0; i < bytes_present; ++i) {
            // The cast wraps: byte 63 is 0xff, byte 64 is 0x00, and the pattern repeats after 256
            // bytes. earlier_pattern has to follow the same rule.
            table->seed_bytes[i] = static_cast<uint8_t>(0xc0 + i);
        }
        firmware->install_table(RNG_SEED_TABLE_GUID, table);
        // Moves the mark past the allocation made just above, so that tests counting AllocatePool
        // see the stub's calls alone.
        first_call = firmware->calls().size();
        return table;
    }
    rng_seed_table* install_earlier(uint32_t seed_size) { return install_earlier(seed_size, seed_size); }

    static std::vector<uint8_t> earlier_pattern(uint32_t size) {
        std::vector<uint8_t> pattern(size);
        for (uint32_t i = 0; i < size; ++i) {
            pattern[i] = static_cast<uint8_t>(0xc0 + i);
        }
        return pattern;
    }

    const rng_seed_table* published() const {
        return static_cast<const rng_seed_table*>(firmware->find_table(RNG_SEED_TABLE_GUID));
    }
    // The calls of one service that the stub made.
    std::vector<fake_call> stub_calls(fake_service service) const {
        std::vector<fake_call> found;
        for (size_t i = first_call; i < firmware->calls().size(); ++i) {
            if (firmware->calls()[i].service == service) {
                found.push_back(firmware->calls()[i]);
            }
        }
        return found;
    }
    // What the block named by the n-th FreePool of the stub held when it
    // was freed.
    std::vector<uint8_t> freed_block(size_t n) const {
        const std::vector<fake_call> frees = stub_calls(fake_service::FreePool);
        if (n >= frees.size() || n >= freed_contents.size()) {
            ADD_FAILURE() << "no FreePool number " << n;
            return {};
        }
        // The snapshots can include frees from before first_call, so the two lists are lined up at
        // their ends. With 3 snapshots and 2 frees by the stub, n = 0 gives index 3 - 2 + 0 = 1.
        const auto& live = freed_contents[freed_contents.size() - frees.size() + n];
        const auto found = live.find(frees[n].args[0]);
        if (found == live.end()) {
            ADD_FAILURE() << "FreePool of a block that was not allocated";
            return {};
        }
        return found->second;
    }
    // An empty vector counts as zero too, which is why the tests also check the size of a freed
    // block. A `from` of 4 skips the size word at the start of a table.
    static bool all_zero(const std::vector<uint8_t>& bytes, size_t from = 0) {
        for (size_t i = from; i < bytes.size(); ++i) {
            if (bytes[i] != 0) {
                return false;
            }
        }
        return true;
    }
    // The stub's own seed blocks that are still allocated.
    size_t live_seed_blocks(const void* earlier) const {
        size_t count = 0;
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            // The condition adds 1 or 0. With a null `earlier` the address compared is 0, so no
            // real block is left out of the count.
            count += allocation.is_pool && allocation.type == EfiACPIReclaimMemory &&
                     allocation.address != reinterpret_cast<uintptr_t>(earlier);
        }
        return count;
    }

    fake_rng rng;
    std::vector<std::map<uint64_t, std::vector<uint8_t>>> freed_contents;
    size_t first_call = 0;
};

TEST_F(SeedTest, WithoutAProtocolNothingIsMadeOrSaid) {
    start_firmware();  // a firmware without the protocol
    // Besides making the table, this sets first_call for the new firmware; until then it still
    // holds a position in the old firmware's call list.
    rng_seed_table* earlier = install_earlier(16);

    EXPECT_EQ(publish_random_seed(), EFI_NOT_FOUND);

    EXPECT_TRUE(stub_calls(fake_service::AllocatePool).empty());
    EXPECT_EQ(published(), earlier);
    EXPECT_EQ(std::vector<uint8_t>(earlier->seed_bytes, earlier->seed_bytes + 16), earlier_pattern(16));
    EXPECT_EQ(firmware->console_text(), "");
}

TEST_F(SeedTest, AFreshTableHoldsThirtyTwoRawBytes) {
    ASSERT_EQ(publish_random_seed(), EFI_SUCCESS);

    const std::vector<fake_call> allocations = stub_calls(fake_service::AllocatePool);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].args[0], EfiACPIReclaimMemory);
    // 4 bytes for the size word and 32 for the seed.
    EXPECT_EQ(allocations[0].args[1], 36u);

    const rng_seed_table* table = published();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(is_live_pool(table));
    EXPECT_EQ(table->seed_size, 32u);
    ASSERT_EQ(rng.calls.size(), 1u);
    EXPECT_EQ(rng.calls[0].algorithm, rng_algorithm::raw);
    EXPECT_EQ(rng.calls[0].length, 32u);
    EXPECT_EQ(std::vector<uint8_t>(table->seed_bytes, table->seed_bytes + 32), rng.bytes_of_call(0));
    EXPECT_EQ(firmware->console_text(), "");
}

// `answers` gives the status of each GetRNG call by its position, and a call past the end of the
// list succeeds. `asked` is the expected sequence of algorithms, and `result` is what
// publish_random_seed has to return.
struct algorithm_case {
    const char* name;
    std::vector<EFI_STATUS> answers;
    std::vector<rng_algorithm> asked;
    EFI_STATUS result;
};

TEST_F(SeedTest, OnlyEfiUnsupportedFallsBackToTheDefaultAlgorithm) {
    // In the first case call 0 is refused and call 1 has no entry, so it succeeds. The last two
    // cases show that the fallback happens once: whatever the default algorithm answers is the
    // final result.
    const algorithm_case cases[] = {
        {"raw unsupported", {EFI_UNSUPPORTED}, {rng_algorithm::raw, rng_algorithm::default_algorithm},
         EFI_SUCCESS},
        {"raw fails otherwise", {EFI_DEVICE_ERROR}, {rng_algorithm::raw}, EFI_DEVICE_ERROR},
        {"raw not ready", {EFI_NOT_READY}, {rng_algorithm::raw}, EFI_NOT_READY},
        {"the default fails too", {EFI_UNSUPPORTED, EFI_DEVICE_ERROR},
         {rng_algorithm::raw, rng_algorithm::default_algorithm}, EFI_DEVICE_ERROR},
        {"the default is unsupported too", {EFI_UNSUPPORTED, EFI_UNSUPPORTED},
         {rng_algorithm::raw, rng_algorithm::default_algorithm}, EFI_UNSUPPORTED},
    };
    for (const algorithm_case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rng.answers = c.answers;

        EXPECT_EQ(publish_random_seed(), c.result);

        std::vector<rng_algorithm> asked;
        for (const rng_call& call : rng.calls) {
            asked.push_back(call.algorithm);
            EXPECT_EQ(call.length, 32u);
        }
        EXPECT_EQ(asked, c.asked);
        if (c.result == EFI_SUCCESS) {
            const rng_seed_table* table = published();
            ASSERT_NE(table, nullptr);
            // Call 0 was the refused raw request, so the published seed has to be the output of
            // call 1.
            EXPECT_EQ(std::vector<uint8_t>(table->seed_bytes, table->seed_bytes + 32),
                      rng.bytes_of_call(1));
            EXPECT_EQ(firmware->console_text(), "");
        } else {
            // The fake wrote bytes although it failed: they were zeroed
            // before the block went back.
            EXPECT_EQ(published(), nullptr);
            EXPECT_EQ(live_seed_blocks(nullptr), 0u) << firmware->describe_live_allocations();
            const std::vector<uint8_t> freed = freed_block(0);
            EXPECT_EQ(freed.size(), 36u);
            // Checked from offset 0: the size word has to be cleared along with the 32 seed bytes.
            EXPECT_TRUE(all_zero(freed));
            EXPECT_EQ(firmware->console_text(), PROTOCOL_WARNING);
        }
    }
}

// `carried` is the number of earlier seed bytes expected in the new table. It is either the full
// earlier size or 0, as a table is not cut down to fit.
struct carry_case {
    uint32_t earlier_size;
    uint32_t carried;
};

TEST_F(SeedTest, AnEarlierTableOfAtMost512BytesIsCarriedOverThenWipedAndFreed) {
    // 512 is the largest size carried over and 513 the first that is not. For 512 the new block
    // has 36 + 512 = 548 bytes and a seed_size of 544; for 513 it is as small as with no earlier
    // table.
    const carry_case cases[] = {{1, 1}, {100, 100}, {512, 512}, {513, 0}, {0, 0}};
    for (const carry_case& c : cases) {
        SCOPED_TRACE("earlier table of " + std::to_string(c.earlier_size) + " bytes");
        restart();
        rng_seed_table* earlier = install_earlier(c.earlier_size);

        ASSERT_EQ(publish_random_seed(), EFI_SUCCESS);

        const rng_seed_table* table = published();
        ASSERT_NE(table, nullptr);
        ASSERT_NE(table, earlier);
        const std::vector<fake_call> allocations = stub_calls(fake_service::AllocatePool);
        ASSERT_EQ(allocations.size(), 1u);
        EXPECT_EQ(allocations[0].args[1], 36u + c.carried);
        ASSERT_EQ(table->seed_size, 32u + c.carried);
        // The fresh bytes come first, and the carried ones follow from offset 32.
        EXPECT_EQ(std::vector<uint8_t>(table->seed_bytes, table->seed_bytes + 32), rng.bytes_of_call(0));
        EXPECT_EQ(std::vector<uint8_t>(table->seed_bytes + 32, table->seed_bytes + 32 + c.carried),
                  earlier_pattern(c.carried));

        if (c.carried > 0) {
            // Given back, and its seed bytes zeroed first.
            EXPECT_FALSE(is_live_pool(earlier));
            const std::vector<uint8_t> freed = freed_block(0);
            ASSERT_EQ(freed.size(), 4u + c.earlier_size);
            // Starts behind the size word, which is allowed to keep its value here.
            EXPECT_TRUE(all_zero(freed, 4));
        } else {
            // Neither wiped nor freed: the new table has only replaced it.
            EXPECT_TRUE(stub_calls(fake_service::FreePool).empty());
            EXPECT_TRUE(is_live_pool(earlier));
            EXPECT_EQ(std::vector<uint8_t>(earlier->seed_bytes, earlier->seed_bytes + c.earlier_size),
                      earlier_pattern(c.earlier_size));
        }
        EXPECT_EQ(firmware->console_text(), "");
    }
}

TEST_F(SeedTest, AHugeEarlierSizeIsNotRead) {
    // Only the size word is there: a table claiming 4 GiB contributes
    // nothing, and nothing behind its size word is touched.
    rng_seed_table* earlier = install_earlier(0xffffffff, 0);

    ASSERT_EQ(publish_random_seed(), EFI_SUCCESS);

    EXPECT_EQ(published()->seed_size, 32u);
    // Treated like the 513-byte table: what is not carried over is not freed either.
    EXPECT_TRUE(is_live_pool(earlier));
}

TEST_F(SeedTest, AFailedAllocationWarnsAndLeavesTheEarlierTable) {
    for (bool with_earlier : {false, true}) {
        SCOPED_TRACE(with_earlier ? "with an earlier table" : "without an earlier table");
        restart();
        rng_seed_table* earlier = with_earlier ? install_earlier(64) : nullptr;
        // The ordinal counts from the start of this firmware. With an earlier table,
        // install_earlier has already made allocation 1, so the stub's own is number 2.
        firmware->fail_call(fake_service::AllocatePool,
                            with_earlier ? 2 : 1, EFI_OUT_OF_RESOURCES);

        EXPECT_EQ(publish_random_seed(), EFI_OUT_OF_RESOURCES);

        // The memory is taken before the generator is asked, so a failed allocation uses up no
        // random bytes.
        EXPECT_TRUE(rng.calls.empty());
        // Without an earlier table both sides are null, which checks that nothing was published.
        EXPECT_EQ(published(), earlier);
        EXPECT_EQ(firmware->console_text(),
                  with_earlier ? ALLOCATION_WARNING + RETAINING_WARNING : ALLOCATION_WARNING);
        if (with_earlier) {
            EXPECT_TRUE(is_live_pool(earlier));
            EXPECT_EQ(std::vector<uint8_t>(earlier->seed_bytes, earlier->seed_bytes + 64),
                      earlier_pattern(64));
        }
    }
}

TEST_F(SeedTest, AFailedReadOrInstallationWipesTheWholeBlockAndKeepsTheEarlierTable) {
    for (bool install_fails : {false, true}) {
        SCOPED_TRACE(install_fails ? "the installation fails" : "GetRNG fails");
        restart();
        // The largest size that is carried over, so the new block also holds a copy of 512 old
        // bytes that has to be wiped on failure.
        rng_seed_table* earlier = install_earlier(512);
        if (install_fails) {
            // Number 1 is the stub's installation, because install_table in install_earlier does
            // not count as a call of this service.
            firmware->fail_call(fake_service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
        } else {
            rng.answers = {EFI_DEVICE_ERROR};
        }

        EXPECT_EQ(publish_random_seed(), install_fails ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR);

        // The new block went back with nothing in it: neither the fresh
        // bytes nor the copy of the earlier ones.
        ASSERT_EQ(stub_calls(fake_service::FreePool).size(), 1u);
        const std::vector<uint8_t> freed = freed_block(0);
        // 4 bytes of size word, 32 fresh bytes and 512 carried ones.
        EXPECT_EQ(freed.size(), 548u);
        EXPECT_TRUE(all_zero(freed));
        EXPECT_EQ(live_seed_blocks(earlier), 0u) << firmware->describe_live_allocations();

        // The earlier table may be wiped only once its replacement is installed. Wiping it sooner
        // would lose the one remaining seed when the read or the installation fails.
        EXPECT_EQ(published(), earlier);
        EXPECT_TRUE(is_live_pool(earlier));
        EXPECT_EQ(std::vector<uint8_t>(earlier->seed_bytes, earlier->seed_bytes + 512),
                  earlier_pattern(512));
        // Both failures give the same warning, although GetRNG itself succeeded when the
        // installation is what failed.
        EXPECT_EQ(firmware->console_text(), PROTOCOL_WARNING + RETAINING_WARNING);
    }
}

// Unlike publish_random_seed, this function does not try the raw algorithm first.
TEST_F(SeedTest, ReadRandomBytesUsesTheDefaultAlgorithm) {
    uint8_t buffer[4] = {};
    ASSERT_EQ(read_random_bytes(4, buffer), EFI_SUCCESS);
    ASSERT_EQ(rng.calls.size(), 1u);
    EXPECT_EQ(rng.calls[0].algorithm, rng_algorithm::default_algorithm);
    EXPECT_EQ(rng.calls[0].length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), rng.bytes_of_call(0));

    // The protocol's failure is the result; nothing is retried.
    rng.answers = {EFI_SUCCESS, EFI_UNSUPPORTED};
    // Answers go by call position, and call 0 was made above. The EFI_SUCCESS entry only fills
    // that place, so this call, number 1, gets EFI_UNSUPPORTED.
    EXPECT_EQ(read_random_bytes(4, buffer), EFI_UNSUPPORTED);
    EXPECT_EQ(rng.calls.size(), 2u);
    EXPECT_EQ(firmware->console_text(), "");
}

TEST_F(SeedTest, ReadRandomBytesWithoutAProtocolGivesTheLocateStatus) {
    // Replaces the firmware on which SetUp installed the protocol, so the lookup finds none.
    start_firmware();
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(read_random_bytes(4, buffer), EFI_NOT_FOUND);
    // The buffer was filled beforehand to show that a failed lookup leaves it as it was.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
