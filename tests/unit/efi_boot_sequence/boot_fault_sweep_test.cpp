// A fault-injection sweep over every firmware call of a full boot. One
// clean boot logs the calls and the step that made each; then each call in
// turn fails, and the run is judged by the kind of call that failed:
// - a call whose failure ends the boot: the entry returns the status of
//   its failure table, prints its message once (last), makes exactly the
//   releases it lists in reverse order of taking, and leaves allocated only
//   the tables that stay installed;
// - a call of a step that cannot end the boot (graphics, TPM log, initial
//   RAM disk, seed, memory-reservation table, the console, the Secure Boot
//   variables, the virtual map): the boot reaches the hand-over with the
//   message of that step, and only that step's allocations differ;
// - a release: the boot goes on and exactly that block stays behind.
// Then each release of the failure paths fails too.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boot_step_tracker.h"
#include "boot_world.h"
#include "display_record.h"
#include "leave_boot_services.h"
#include "page_allocation.h"
#include "processor_state_record.h"
#include "random_seed.h"
#include "tpm_event_log.h"

namespace {

constexpr EFI_STATUS INJECTED = EFI_DEVICE_ERROR;

// 888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2
constexpr EFI_GUID MEMRESERVE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// The entry's message for a fatal failure of each step.
const std::map<int, std::string> ENTRY_MESSAGES = {
    {3, "EFI stub: ERROR: Failed to get loaded image protocol\n"},
    {4, "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n"},
    {5, "EFI stub: ERROR: Failed to parse options\n"},
    {8, "EFI stub: ERROR: Failed to relocate kernel\n"},
    {10, "EFI stub: ERROR: Failed to load device tree!\n"},
    {17, "EFI stub: ERROR: Failed to update FDT and exit boot services\n"},
};
const std::set<int> FATAL_STEPS = {2, 3, 4, 5, 8, 10, 17};

bool is_release(fake_service service) {
    return service == fake_service::FreePool || service == fake_service::FreePages;
}

// What a run holds, per owner: pool blocks and bytes, page bytes.
struct held_totals {
    unsigned pool_blocks = 0;
    uint64_t pool_bytes = 0;
    uint64_t page_bytes = 0;
    bool operator==(const held_totals& other) const {
        return pool_blocks == other.pool_blocks && pool_bytes == other.pool_bytes &&
               page_bytes == other.page_bytes;
    }
};
using holdings = std::map<std::string, held_totals>;

holdings totals_of(const std::vector<fake_allocation>& allocations) {
    holdings totals;
    for (const fake_allocation& allocation : allocations) {
        held_totals& entry = totals[allocation.owner];
        if (allocation.is_pool) {
            ++entry.pool_blocks;
            entry.pool_bytes += allocation.bytes;
        } else {
            entry.page_bytes += allocation.bytes;
        }
    }
    return totals;
}

std::string describe(const holdings& totals) {
    std::ostringstream text;
    for (const auto& [owner, entry] : totals) {
        text << owner << ": " << entry.pool_blocks << " pool blocks of " << entry.pool_bytes
             << " bytes, " << entry.page_bytes << " page bytes\n";
    }
    return text.str();
}

// A release call as the entry's release sequence is compared.
std::string release_text(const fake_call& call) {
    std::ostringstream text;
    text << fake_service_name(call.service);
    if (call.service == fake_service::FreePages)
        text << " 0x" << std::hex << call.args[0] << " pages 0x" << call.args[1];
    if (call.service == fake_service::FreePool)
        text << " 0x" << std::hex << call.args[0];
    return text.str();
}

std::string pages_release(uint32_t address, uint32_t size) {
    std::ostringstream text;
    text << "FreePages 0x" << std::hex << address << " pages 0x" << page_count(size);
    return text.str();
}
std::string pool_release(uintptr_t address) {
    std::ostringstream text;
    text << "FreePool 0x" << std::hex << address;
    return text.str();
}

bool printed_after_first_exit(const fake_firmware& firmware) {
    bool exited = false;
    for (const fake_call& call : firmware.calls()) {
        if (exited && call.service == fake_service::OutputString)
            return true;
        exited = exited || call.service == fake_service::ExitBootServices;
    }
    return false;
}

struct clean_boot {
    std::vector<fake_call> calls;
    std::vector<int> steps;
    std::vector<fake_allocation> live;
    std::string console;
};

class BootFaultSweepTest : public BootTest {
protected:
    clean_boot run_clean(const boot_setup& setup) {
        start(setup);
        const boot_result result = run();
        EXPECT_TRUE(result.handed_over) << result.console;
        clean_boot clean;
        clean.calls = firmware->calls();
        for (const step_position& position : step_tracker.positions)
            clean.steps.push_back(step_of(position));
        clean.live = firmware->live_allocations();
        clean.console = result.console;
        EXPECT_EQ(clean.calls.size(), clean.steps.size());
        return clean;
    }

    // The releases that the entry makes itself after a fatal failure: its
    // own calls and those of its release helpers, after the failing call.
    std::vector<std::string> entry_releases(size_t after) const {
        std::vector<std::string> releases;
        for (const unsigned number : entry_release_calls(after))
            releases.push_back(release_text(firmware->calls()[number - 1]));
        return releases;
    }

    // The entry's failure table: what it releases when `step` fails, from
    // what the steps of this run gave it.
    std::vector<std::string> expected_releases(int step) const {
        const entry_holdings& held = step_tracker.held;
        std::vector<std::string> releases;
        if (step == 17) {
            if (held.initrd_claimed_size != 0)
                releases.push_back(pages_release(held.initrd_addr, held.initrd_claimed_size));
            if (held.dtb_files_size != 0)
                releases.push_back(pages_release(held.dtb_files_addr, held.dtb_files_size));
        }
        if (step == 10 || step == 17)
            releases.push_back(pages_release(held.reserve_addr, held.reserve_size));
        // Removing the display table is no memory service: once
        // ExitBootServices was called, the record stays.
        if ((step == 8 || step == 10 || step == 17) && held.display != 0 &&
            boot_services_exit_called == 0) {
            releases.push_back("InstallConfigurationTable");
            releases.push_back(pool_release(held.display));
        }
        if (step == 5 || step == 8 || step == 10 || step == 17)
            releases.push_back(pool_release(held.command_line));
        return releases;
    }

    // Left after a fatal failure: the tables that stay installed (and the
    // display record when the exit had begun), nothing else.
    void expect_only_kept_tables(int step) const {
        std::vector<EFI_GUID> kept = {CPU_STATE_RECORD_GUID, TPM_LOG_TABLE_GUID, RNG_SEED_TABLE_GUID,
                                      MEMRESERVE_GUID};
        if (boot_services_exit_called != 0) {
            kept.push_back(DISPLAY_TABLE_GUID);
            EXPECT_EQ(firmware->find_table(DISPLAY_TABLE_GUID) != nullptr, step_tracker.held.display != 0);
        } else {
            EXPECT_EQ(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);
        }
        std::set<uint64_t> table_blocks;
        for (const EFI_GUID& guid : kept) {
            if (void* table = firmware->find_table(guid))
                table_blocks.insert(reinterpret_cast<uintptr_t>(table));
        }
        // Also after a failed ExitBootServices the exit gives back the
        // tree and both map buffers.
        std::set<uint64_t> live_blocks;
        for (const fake_allocation& allocation : firmware->live_allocations())
            live_blocks.insert(allocation.address);
        EXPECT_EQ(live_blocks, table_blocks) << live();
        // The tables installed before the failure stay installed.
        const std::pair<int, EFI_GUID> installed_by[] = {{2, CPU_STATE_RECORD_GUID},
                                                         {9, TPM_LOG_TABLE_GUID},
                                                         {13, RNG_SEED_TABLE_GUID},
                                                         {16, MEMRESERVE_GUID}};
        for (const auto& [table_step, guid] : installed_by) {
            if (step > table_step) {
                EXPECT_NE(firmware->find_table(guid), nullptr) << "table of step " << table_step;
            }
        }
    }

    void judge_fatal(const clean_boot& clean, size_t index, int step, const boot_result& result) {
        const fake_call& failed = clean.calls[index];
        // The failing step's own status, unchanged; the entry's call of the
        // loaded-image protocol gives the firmware's, a missing command
        // line EFI_OUT_OF_RESOURCES.
        if (step == 3) {
            EXPECT_EQ(result.status, INJECTED);
        } else if (step == 4) {
            EXPECT_EQ(result.status, EFI_OUT_OF_RESOURCES);
        } else {
            ASSERT_EQ(step_tracker.step_status.count(step), 1u);
            EXPECT_NE(step_tracker.step_status[step], EFI_SUCCESS);
            EXPECT_EQ(result.status, step_tracker.step_status[step]);
        }
        const auto message = ENTRY_MESSAGES.find(step);
        const bool silent = message == ENTRY_MESSAGES.end() || boot_services_exit_called != 0;
        if (!silent) {
            const std::string& text = message->second;
            EXPECT_GE(result.console.size(), text.size());
            EXPECT_EQ(result.console.substr(result.console.size() - std::min(result.console.size(), text.size())), text);
            EXPECT_EQ(result.console.find(text), result.console.rfind(text));
        }
        for (const auto& [other_step, text] : ENTRY_MESSAGES) {
            if (other_step != step || silent) {
                EXPECT_EQ(result.console.find(text), std::string::npos) << text;
            }
        }
        EXPECT_EQ(entry_releases(index), expected_releases(step))
            << fake_service_name(failed.service);
        expect_only_kept_tables(step);
    }

    void judge_going_on(const clean_boot& clean, size_t index, int step, const boot_result& result) {
        // This run's own call: pool addresses differ from run to run.
        const fake_call& failed = firmware->calls()[index];
        ASSERT_TRUE(result.handed_over) << result.console << "status " << std::hex << result.status;
        ASSERT_EQ(fdt_check_header(handover.device_tree), 0);
        EXPECT_EQ(handover.tree_size, fdt_totalsize(handover.device_tree));

        holdings now = totals_of(firmware->live_allocations());
        holdings before = totals_of(clean.live);
        if (is_release(failed.service)) {
            // Exactly the block that could not be given back stays.
            bool covered = false;
            std::string owner;
            uint64_t bytes = 0;
            for (const fake_allocation& allocation : firmware->live_allocations()) {
                const uint64_t end = allocation.address + allocation.bytes;
                if (failed.service == fake_service::FreePool && allocation.is_pool &&
                    allocation.address == failed.args[0]) {
                    covered = true;
                    owner = allocation.owner;
                    bytes = allocation.bytes;
                }
                if (failed.service == fake_service::FreePages && !allocation.is_pool &&
                    allocation.address <= failed.args[0] &&
                    failed.args[0] + failed.args[1] * 4096 <= end) {
                    covered = true;
                    owner = allocation.owner;
                    bytes = failed.args[1] * 4096;
                }
            }
            ASSERT_TRUE(covered) << live();
            held_totals& entry = before[owner];
            if (failed.service == fake_service::FreePool) {
                ++entry.pool_blocks;
                entry.pool_bytes += bytes;
            } else {
                entry.page_bytes += bytes;
            }
            EXPECT_EQ(now, before) << "now:\n" << describe(now) << "before:\n" << describe(before);
            return;
        }
        if (failed.service == fake_service::OutputString) {
            // A message lost on the console changes nothing else.
            EXPECT_EQ(now, before) << "now:\n" << describe(now) << "before:\n" << describe(before);
            return;
        }
        // Only the failed step's own allocations may differ.
        now.erase(step_owner(step));
        before.erase(step_owner(step));
        EXPECT_EQ(now, before) << "now:\n" << describe(now) << "before:\n" << describe(before);

        const std::string& console = result.console;
        auto has = [&console](const std::string& text) { return console.find(text) != std::string::npos; };
        switch (step) {
        case 7:
            // Graphics is silent; a failed setup leaves no record.
            EXPECT_EQ(console, clean.console);
            if (firmware->find_table(DISPLAY_TABLE_GUID) == nullptr) {
                EXPECT_EQ(totals_of(firmware->live_allocations()).count(step_owner(7)), 0u) << live();
            }
            break;
        case 9:
            EXPECT_EQ(console.size() > clean.console.size(),
                      has("EFI stub: ERROR: Unable to allocate memory for event log\n"));
            break;
        case 10:
            // An unreadable Secure Boot state loads no file.
            EXPECT_TRUE(has("EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n"));
            EXPECT_EQ(has("EFI stub: ERROR: Ignoring DTB from command line.\n"),
                      clean.console.find("Using DTB from command line") != std::string::npos);
            EXPECT_EQ(tree_model(handover.device_tree), FIRMWARE_TREE_MODEL);
            break;
        case 12:
            EXPECT_TRUE(has("EFI stub: ERROR: Failed to load initrd!\n"));
            EXPECT_FALSE(has("Loaded initrd"));
            EXPECT_EQ(fdt_getprop(handover.device_tree, fdt_path_offset(handover.device_tree, "/chosen"),
                                  "halvo,initrd-start", nullptr),
                      nullptr);
            break;
        case 13:
            EXPECT_EQ(firmware->find_table(RNG_SEED_TABLE_GUID), nullptr);
            break;
        case 16:
            if (failed.service == fake_service::AllocatePool) {
                EXPECT_TRUE(has("EFI stub: ERROR: Failed to allocate memreserve entry!\n"));
            } else {
                EXPECT_TRUE(has("EFI stub: ERROR: Failed to install memreserve config table!\n"));
                // Not installed, but kept: the firmware may still know it.
                EXPECT_EQ(totals_of(firmware->live_allocations())[step_owner(16)].pool_blocks, 1u);
            }
            EXPECT_EQ(firmware->find_table(MEMRESERVE_GUID), nullptr);
            break;
        default:
            break;
        }
    }

    // Whether the failure of this call ends the boot: the calls of the
    // steps in the entry's failure table, but for messages, releases, the
    // Secure Boot variables (an unreadable state is "unknown") and the
    // virtual map (whose failure the exit only marks in the final map).
    static bool is_fatal(const fake_call& call, int step) {
        return FATAL_STEPS.count(step) != 0 && call.service != fake_service::OutputString &&
               !is_release(call.service) && call.service != fake_service::GetVariable &&
               call.service != fake_service::SetVirtualAddressMap;
    }

    // The call numbers (from 1) of the entry's own releases after call
    // `after` (from 0) of the run just made.
    std::vector<unsigned> entry_release_calls(size_t after) const {
        std::vector<unsigned> numbers;
        const std::vector<fake_call>& calls = firmware->calls();
        for (size_t i = after + 1; i < calls.size(); ++i) {
            const step_position& position = step_tracker.positions[i];
            const bool by_entry = !position.inside || position.step == RELEASE_STEP;
            if (by_entry && (is_release(calls[i].service) ||
                             calls[i].service == fake_service::InstallConfigurationTable))
                numbers.push_back(static_cast<unsigned>(i + 1));
        }
        return numbers;
    }

    // Fails each call of a clean boot of `setup` in turn.
    void sweep(const boot_setup& setup) {
        const clean_boot clean = run_clean(setup);
        ASSERT_GT(clean.calls.size(), 20u);
        for (size_t index = 0; index < clean.calls.size(); ++index) {
            const fake_call& call = clean.calls[index];
            const int step = clean.steps[index];
            SCOPED_TRACE("call " + std::to_string(index + 1) + " " + fake_service_name(call.service) +
                         " of step " + std::to_string(step));
            start(setup);
            firmware->fail_call(fake_service::any, static_cast<unsigned>(index + 1), INJECTED);

            const boot_result result = run();

            EXPECT_FALSE(printed_after_first_exit(*firmware));
            EXPECT_EQ(firmware->calls_after_exit(), 0u);
            if (is_fatal(call, step)) {
                ASSERT_FALSE(result.handed_over) << result.console;
                judge_fatal(clean, index, step, result);
            } else {
                judge_going_on(clean, index, step, result);
            }
        }
    }
};

// On each fatal failure that releases something, each of the entry's
// releases fails in turn: the others are still made, in the same order,
// and exactly the block that could not be given back stays behind. A
// display table that cannot be uninstalled keeps its record.
TEST_F(BootFaultSweepTest, EachReleaseOfAFailedBootFailedInTurn) {
    const boot_setup setup = full_setup();
    const clean_boot clean = run_clean(setup);
    unsigned releases_failed = 0;
    for (size_t index = 0; index < clean.calls.size(); ++index) {
        const int step = clean.steps[index];
        if (!is_fatal(clean.calls[index], step))
            continue;
        const unsigned fatal_call = static_cast<unsigned>(index + 1);
        start(setup);
        firmware->fail_call(fake_service::any, fatal_call, INJECTED);
        const boot_result first = run();
        ASSERT_FALSE(first.handed_over);
        const std::vector<unsigned> releases = entry_release_calls(index);
        const std::vector<std::string> release_texts = entry_releases(index);
        const holdings left_by_first = totals_of(firmware->live_allocations());

        for (size_t r = 0; r < releases.size(); ++r) {
            SCOPED_TRACE("call " + std::to_string(fatal_call) + " of step " + std::to_string(step) +
                         ", then release " + release_texts[r]);
            start(setup);
            firmware->fail_call(fake_service::any, fatal_call, INJECTED);
            firmware->fail_call(fake_service::any, releases[r], INJECTED);

            const boot_result result = run();

            ASSERT_FALSE(result.handed_over);
            EXPECT_EQ(result.status, first.status);
            EXPECT_EQ(result.console, first.console);
            const fake_call& failed = firmware->calls()[releases[r] - 1];
            holdings expected = left_by_first;
            // Pool addresses differ from run to run: this run's holdings.
            std::vector<std::string> expected_texts = expected_releases(step);
            ASSERT_EQ(expected_texts.size(), release_texts.size());
            if (failed.service == fake_service::InstallConfigurationTable) {
                // The record stays with its table; no FreePool follows.
                ASSERT_LT(r + 1, expected_texts.size());
                expected_texts.erase(expected_texts.begin() + static_cast<long>(r) + 1);
                EXPECT_NE(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);
                held_totals& display = expected[step_owner(7)];
                ++display.pool_blocks;
                display.pool_bytes += sizeof(display_record);
            } else {
                std::string owner;
                uint64_t bytes = 0;
                for (const fake_allocation& allocation : firmware->live_allocations()) {
                    if (failed.service == fake_service::FreePool && allocation.is_pool &&
                        allocation.address == failed.args[0]) {
                        owner = allocation.owner;
                        bytes = allocation.bytes;
                    }
                    if (failed.service == fake_service::FreePages && !allocation.is_pool &&
                        allocation.address == failed.args[0] &&
                        allocation.bytes == failed.args[1] * 4096) {
                        owner = allocation.owner;
                        bytes = allocation.bytes;
                    }
                }
                ASSERT_FALSE(owner.empty()) << live();
                held_totals& entry = expected[owner];
                if (failed.service == fake_service::FreePool) {
                    ++entry.pool_blocks;
                    entry.pool_bytes += bytes;
                } else {
                    entry.page_bytes += bytes;
                }
            }
            EXPECT_EQ(entry_releases(fatal_call - 1), expected_texts);
            const holdings now = totals_of(firmware->live_allocations());
            EXPECT_EQ(now, expected) << "now:\n" << describe(now) << "expected:\n" << describe(expected);
            ++releases_failed;
        }
    }
    // The command line, the display record and the kept region at least.
    EXPECT_GT(releases_failed, 0u);
}

TEST_F(BootFaultSweepTest, EveryCallOfABootFromFilesFailedInTurn) {
    sweep(full_setup());
}

TEST_F(BootFaultSweepTest, EveryCallOfABootOverTheFirmwareTreeFailedInTurn) {
    boot_setup setup = full_setup();
    setup.options = u"console=ttyAMA0";
    setup.dtb_file = false;
    sweep(setup);
}

}  // namespace
