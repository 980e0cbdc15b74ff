// A fault-injection sweep over every firmware call that the exit makes, on
// the plain path and on the retried one. Each call is failed in turn and
// the outcome judged by the kind of call that failed; then, on the failure
// paths that give memory back, each release is failed as well, which must
// leave exactly that block behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exit_run.h"
#include "exit_test_support.h"
#include "leave_boot_services.h"
#include "option_globals.h"

namespace {

constexpr EFI_STATUS INJECTED = EFI_DEVICE_ERROR;
constexpr char EXITING[] = "EFI stub: Exiting boot services...\n";

// Which stretch of the exit a call belongs to.
enum class phase { first_map, tree_pages, exit_map, exit, retry, virtual_map };

struct expectation {
    EFI_STATUS status;
    std::string console;
    unsigned pool_blocks_left;  // pages left: none on any failure
};

class ExitFaultSweepTest : public ExitTest {
protected:
    // Sets up a fresh firmware for one run; `retried` makes the first
    // ExitBootServices answer with a stale key.
    void prepare_run(bool retried) {
        start_firmware();
        use_standard_map(*firmware);
        if (retried) {
            firmware->fail_call(fake_service::ExitBootServices, 1, EFI_INVALID_PARAMETER);
        }
    }

    // The phase of each call of a run without injected faults.
    static std::vector<phase> phases_of(const std::vector<fake_call>& calls) {
        std::vector<phase> phases;
        phase current = phase::first_map;
        bool exit_called = false;
        for (const fake_call& call : calls) {
            switch (call.service) {
            case fake_service::AllocatePages:
                current = phase::tree_pages;
                break;
            case fake_service::AllocatePool:
            case fake_service::GetMemoryMap:
                if (exit_called) {
                    current = phase::retry;
                } else if (current == phase::tree_pages) {
                    current = phase::exit_map;
                }
                break;
            case fake_service::ExitBootServices:
                current = exit_called ? phase::retry : phase::exit;
                exit_called = true;
                break;
            case fake_service::SetVirtualAddressMap:
                current = phase::virtual_map;
                break;
            default:
                break;
            }
            phases.push_back(current);
        }
        return phases;
    }

    // What the exit must do when a call of `service` in `where` fails.
    static expectation expected_for(fake_service service, phase where) {
        if (service == fake_service::OutputString) {
            // A console that refuses text does not stop the boot.
            return {EFI_SUCCESS, "", 2};
        }
        switch (where) {
        case phase::first_map:
            return {INJECTED, "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n", 0};
        case phase::tree_pages:
            return {EFI_LOAD_ERROR,
                    std::string(EXITING) +
                        "EFI stub: ERROR: Unable to allocate memory for new device tree.\n",
                    0};
        case phase::exit_map:
            return {EFI_LOAD_ERROR, std::string(EXITING) + "EFI stub: ERROR: Exit boot services failed.\n",
                    0};
        case phase::exit:
        case phase::retry:
            // Once ExitBootServices was called nothing is printed; the
            // final map buffer is given back with the rest.
            return {EFI_LOAD_ERROR, EXITING, 0};
        case phase::virtual_map:
            return {EFI_SUCCESS, EXITING, 2};
        }
        return {};
    }

    void sweep(bool retried) {
        prepare_run(retried);
        ASSERT_EQ(run_exit().status, EFI_SUCCESS);
        const std::vector<fake_call> clean = firmware->calls();
        const std::vector<phase> phases = phases_of(clean);
        // The sweep must reach every stretch of the exit, the retry too
        // when it is taken.
        for (phase where : {phase::first_map, phase::tree_pages, phase::exit_map, phase::exit,
                            phase::virtual_map}) {
            EXPECT_NE(std::find(phases.begin(), phases.end(), where), phases.end());
        }
        EXPECT_EQ(std::find(phases.begin(), phases.end(), phase::retry) != phases.end(), retried);

        for (size_t index = 0; index < clean.size(); ++index) {
            const fake_service service = clean[index].service;
            SCOPED_TRACE(testing::Message() << (retried ? "retried" : "plain") << " exit, call "
                                            << index + 1 << " " << fake_service_name(service));
            // The retry's own stale-key answer is part of the path; it
            // is replaced, not doubled.
            if (retried && service == fake_service::ExitBootServices &&
                clean[index].status == EFI_INVALID_PARAMETER) {
                continue;
            }
            prepare_run(retried);
            firmware->fail_call(fake_service::any, static_cast<unsigned>(index + 1), INJECTED);
            const exit_outcome outcome = run_exit();
            const expectation expected = expected_for(service, phases[index]);
            check_outcome(outcome, expected, service, phases[index]);

            if (outcome.status != EFI_SUCCESS) {
                sweep_releases(retried, static_cast<unsigned>(index + 1), expected);
            }
        }
    }

    void check_outcome(const exit_outcome& outcome, const expectation& expected,
                       fake_service service, phase where) {
        EXPECT_EQ(outcome.status, expected.status);
        if (service != fake_service::OutputString) {
            EXPECT_EQ(firmware->console_text(), expected.console);
        }
        EXPECT_FALSE(printed_after_first_exit(*firmware));
        unsigned pages = 0;
        unsigned pools = 0;
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            ++(allocation.is_pool ? pools : pages);
        }
        EXPECT_EQ(pages, outcome.status == EFI_SUCCESS ? 1u : 0u)
            << firmware->describe_live_allocations();
        EXPECT_EQ(pools, expected.pool_blocks_left) << firmware->describe_live_allocations();
        // The caller's tree variable is written only once the pages exist.
        if (outcome.status == EFI_SUCCESS || where == phase::exit_map || where == phase::exit ||
            where == phase::retry) {
            EXPECT_NE(outcome.tree_addr, GIVEN_TREE_SENTINEL);
        } else {
            EXPECT_EQ(outcome.tree_addr, GIVEN_TREE_SENTINEL);
        }
        if (where == phase::virtual_map) {
            for (const EFI_MEMORY_DESCRIPTOR& descriptor : outcome.final_map()) {
                if ((descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0) {
                    EXPECT_EQ(descriptor.VirtualStart, 0u);
                }
            }
        }
    }

    // Runs the failure of call `failed` again with each of its releases
    // refused in turn: exactly the refused block must be left over.
    void sweep_releases(bool retried, unsigned failed, const expectation& expected) {
        const std::vector<fake_call> failing_run = firmware->calls();
        for (size_t index = failed; index < failing_run.size(); ++index) {
            const fake_call& release = failing_run[index];
            if (release.service != fake_service::FreePages &&
                release.service != fake_service::FreePool) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "and refused release, call " << index + 1 << " "
                                            << fake_service_name(release.service));
            prepare_run(retried);
            firmware->fail_call(fake_service::any, failed, INJECTED);
            firmware->fail_call(fake_service::any, static_cast<unsigned>(index + 1), INJECTED);
            const exit_outcome outcome = run_exit();
            EXPECT_EQ(outcome.status, expected.status);
            EXPECT_EQ(firmware->console_text(), expected.console);

            const fake_call& refused = firmware->calls()[index];
            ASSERT_EQ(refused.service, release.service);
            unsigned pools = 0;
            bool refused_block_left = false;
            for (const fake_allocation& allocation : firmware->live_allocations()) {
                if (allocation.address == refused.args[0]) {
                    refused_block_left = true;
                    EXPECT_EQ(allocation.is_pool, release.service == fake_service::FreePool);
                } else {
                    EXPECT_TRUE(allocation.is_pool) << "pages left besides the refused block";
                    ++pools;
                }
            }
            EXPECT_TRUE(refused_block_left) << firmware->describe_live_allocations();
            EXPECT_EQ(pools, expected.pool_blocks_left) << firmware->describe_live_allocations();
        }
    }
};

TEST_F(ExitFaultSweepTest, EveryCallOfThePlainExit) {
    sweep(false);
}

TEST_F(ExitFaultSweepTest, EveryCallOfTheRetriedExit) {
    sweep(true);
}

}  // namespace
