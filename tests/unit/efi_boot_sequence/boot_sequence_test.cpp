// The boot sequence of the firmware entry over the fake firmware: the
// messages and the calls of the main roads, the tables left for the
// kernel, the tree handed over and the early refusals.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_step_tracker.h"
#include "boot_world.h"
#include "display_record.h"
#include "fake_processor_registers.h"
#include "option_globals.h"
#include "processor_state_record.h"
#include "random_seed.h"
#include "runtime_globals.h"
#include "stub_globals.h"
#include "tpm_event_log.h"

namespace {

// 888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2
constexpr EFI_GUID MEMRESERVE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

const std::string ENTERING = "EFI stub: Entering in SVC mode with MMU enabled\n";
const std::string BOOTING = "EFI stub: Booting Halvo Kernel...\n";
const std::string FROM_TABLE = "EFI stub: Using DTB from configuration table\n";
const std::string FROM_FILES = "EFI stub: Using DTB from command line\n";
const std::string EMPTY_TREE = "EFI stub: Generating empty DTB\n";
const std::string IGNORING = "EFI stub: ERROR: Ignoring DTB from command line.\n";
const std::string INITRD_LOADED =
    "EFI stub: Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path\n";
const std::string EXITING = "EFI stub: Exiting boot services...\n";

struct property {
    bool found = false;
    std::string text;
    uint64_t number = 0;  // one or two big-endian cells
};

property chosen_property(const void* tree, const char* name) {
    property result;
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0)
        return result;
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(tree, chosen, name, &length));
    if (value == nullptr)
        return result;
    result.found = true;
    result.text.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(length));
    if (!result.text.empty() && result.text.back() == '\0')
        result.text.pop_back();
    for (int i = 0; i < length && i < 8; ++i)
        result.number = (result.number << 8) | value[i];
    return result;
}

class BootSequenceTest : public BootTest {
protected:
    // The allocation that the step took; fails the test when there is not
    // exactly one.
    fake_allocation taken_by(int step, bool pool) const {
        std::vector<fake_allocation> found;
        for (const fake_allocation& allocation : firmware->live_allocations()) {
            if (allocation.owner == step_owner(step) && allocation.is_pool == pool)
                found.push_back(allocation);
        }
        EXPECT_EQ(found.size(), 1u) << "step " << step << "\n" << live();
        return found.empty() ? fake_allocation{} : found.front();
    }
    unsigned pages_taken_by(int step) const {
        unsigned count = 0;
        for (const fake_allocation& allocation : firmware->live_allocations())
            count += allocation.owner == step_owner(step) && !allocation.is_pool;
        return count;
    }
    const void* tree() const { return handover.device_tree; }
};

// The hand-over of a boot from empty load options, with the firmware's
// tree: the registers, the tree and the tables left for the kernel.
TEST_F(BootSequenceTest, EmptyOptionsBootOverTheFirmwareTreeAndHandOver) {
    boot_setup setup;
    setup.graphics = true;
    start(setup);
    fake_registers.cpsr = 0x600001d3;
    // The exit values differ from the entry ones: the record must be
    // completed after boot services are gone.
    firmware->on_call([](fake_service service) {
        step_tracker.positions.push_back(step_tracker.now);
        if (service == fake_service::ExitBootServices) {
            fake_registers.cpsr = 0x200001d3;
            fake_registers.sctlr = 0x00c5187c;
        }
    });

    const boot_result result = run();

    ASSERT_TRUE(result.handed_over) << result.console;
    EXPECT_EQ(result.console, ENTERING + BOOTING + FROM_TABLE + EXITING);

    // r0: 0x5000 above the kept region, i.e. 0x8000 above the 2 MiB base.
    const fake_allocation region = taken_by(8, false);
    EXPECT_EQ(region.bytes, 0x2000000u);
    EXPECT_EQ(handover.kernel_destination, region.address + 0x5000);
    EXPECT_EQ(handover.kernel_destination % 0x200000, 0x8000u);
    // r1: the new 2 MiB tree, built from the firmware's; r2 its packed size.
    const fake_allocation tree_pages = taken_by(17, false);
    EXPECT_EQ(tree_pages.bytes, 0x200000u);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(tree()), tree_pages.address);
    ASSERT_EQ(fdt_check_header(tree()), 0);
    EXPECT_EQ(handover.tree_size, fdt_totalsize(tree()));
    EXPECT_LT(handover.tree_size, 0x200000u);
    EXPECT_EQ(tree_model(tree()), FIRMWARE_TREE_MODEL);
    EXPECT_NE(tree(), static_cast<const void*>(firmware_tree.data()));
    // An empty command line: a one-byte pool text, and no "bootargs".
    EXPECT_EQ(taken_by(4, true).bytes, 1u);
    EXPECT_FALSE(chosen_property(tree(), "bootargs").found);
    EXPECT_EQ(chosen_property(tree(), "halvo,uefi-system-table").number,
              reinterpret_cast<uintptr_t>(firmware->system_table()));

    const auto* record = static_cast<const cpu_state_record*>(firmware->find_table(CPU_STATE_RECORD_GUID));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->entry_cpsr, 0x600001d3u);
    EXPECT_EQ(record->entry_system_control, 0x00c5187du);
    EXPECT_EQ(record->exit_cpsr, 0x200001d3u);
    EXPECT_EQ(record->exit_system_control, 0x00c5187cu);

    const auto* memreserve = static_cast<const uint8_t*>(firmware->find_table(MEMRESERVE_GUID));
    ASSERT_NE(memreserve, nullptr);
    EXPECT_EQ(taken_by(16, true).bytes, 16u);
    EXPECT_EQ(std::vector<uint8_t>(memreserve, memreserve + 16), std::vector<uint8_t>(16, 0));
    EXPECT_NE(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);

    EXPECT_EQ(firmware->calls_after_exit(), 0u);
    EXPECT_EQ(firmware->count_calls(fake_service::ExitBootServices), 1u);
    EXPECT_EQ(firmware->count_calls(fake_service::SetVirtualAddressMap), 1u);
    EXPECT_EQ(runtime_va_start, 0x20000000u);
}

// Everything a boot can use: the tree from the "dtb=" file, the initial RAM
// disk named in /chosen, the command line in "bootargs", TPM log and seed.
TEST_F(BootSequenceTest, FullBootUsesTheFileTreeAndNamesTheInitrd) {
    start(full_setup());

    const boot_result result = run();

    ASSERT_TRUE(result.handed_over) << result.console;
    EXPECT_EQ(result.console, ENTERING + BOOTING + FROM_FILES + INITRD_LOADED + EXITING);
    EXPECT_EQ(tree_model(tree()), FILE_TREE_MODEL);
    EXPECT_EQ(handover.tree_size, fdt_totalsize(tree()));
    EXPECT_EQ(chosen_property(tree(), "bootargs").text,
              "console=ttyAMA0 dtb=board.dtb root=/dev/vda");
    const fake_allocation initrd = taken_by(12, false);
    EXPECT_EQ(chosen_property(tree(), "halvo,initrd-start").number, initrd.address);
    EXPECT_EQ(chosen_property(tree(), "halvo,initrd-end").number, initrd.address + INITRD_BYTES);
    EXPECT_EQ(pages_taken_by(10), 1u);
    EXPECT_NE(firmware->find_table(TPM_LOG_TABLE_GUID), nullptr);
    EXPECT_NE(firmware->find_table(RNG_SEED_TABLE_GUID), nullptr);
    EXPECT_NE(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);
}

struct road_case {
    const char* label;
    std::u16string options;
    bool firmware_tree;
    bool initrd_provider;
    std::string console;
    bool initrd_loaded;
};

// Options that change the road: "quiet" hides every information message
// after the options are applied (not the processor mode, which comes
// first), "noinitrd" skips the RAM disk without asking the provider.
TEST_F(BootSequenceTest, MainRoadsPrintTheirMessagesAndLoadWhatTheySay) {
    const road_case cases[] = {
        {"empty options, no firmware tree", u"", false, false,
         ENTERING + BOOTING + EMPTY_TREE + EXITING, false},
        {"initrd provider", u"", true, true, ENTERING + BOOTING + FROM_TABLE + INITRD_LOADED + EXITING,
         true},
        {"noinitrd", u"noinitrd", true, true, ENTERING + BOOTING + FROM_TABLE + EXITING, false},
        {"quiet", u"quiet", true, true, ENTERING, true},
        {"quiet without a tree", u"console=ttyS0 quiet", false, false, ENTERING, false},
        {"quiet, then efi=debug", u"quiet efi=debug", false, false,
         ENTERING + BOOTING +
             "EFI stub: DEBUG: image addr == 0x10008000, reserve_addr == 0x10003000\n" +
             EMPTY_TREE + EXITING,
         false},
    };
    for (const road_case& entry : cases) {
        SCOPED_TRACE(entry.label);
        boot_setup setup;
        setup.options = entry.options;
        setup.firmware_tree = entry.firmware_tree;
        setup.initrd = entry.initrd_provider;
        start(setup);

        const boot_result result = run();

        ASSERT_TRUE(result.handed_over) << result.console;
        EXPECT_EQ(result.console, entry.console);
        EXPECT_EQ(tree_model(tree()), entry.firmware_tree ? FIRMWARE_TREE_MODEL : "");
        EXPECT_EQ(chosen_property(tree(), "halvo,initrd-start").found, entry.initrd_loaded);
        EXPECT_EQ(pages_taken_by(12), entry.initrd_loaded ? 1u : 0u);
        if (entry.options == u"noinitrd") {
            EXPECT_EQ(firmware->count_calls(fake_service::LocateDevicePath), 0u);
            EXPECT_TRUE(initrd_provider->calls.empty());
        }
        EXPECT_EQ(chosen_property(tree(), "bootargs").found, !entry.options.empty());
        EXPECT_EQ(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);
    }
}

struct properties_case {
    const char* label;
    std::optional<uint64_t> memory_protection_attribute;
    std::optional<uint32_t> runtime_services_supported;
    std::u16string options;
    uint8_t identity_before;  // left from an earlier boot: must not survive
    uint8_t identity_runtime_map;
    uint8_t keep_physical_map;
};

TEST_F(BootSequenceTest, PropertiesTablesDecideHowRuntimeServicesAreMapped) {
    const properties_case cases[] = {
        {"no tables", {}, {}, u"", 1, 0, 0},
        {"properties bit 0", 0x1, {}, u"", 0, 1, 0},
        {"properties without bit 0", 0xfffffffffffffffeull, {}, u"", 1, 0, 0},
        {"virtual map supported", {}, 0x80, u"", 0, 0, 0},
        {"virtual map not supported", {}, 0xffffff7f, u"", 0, 0, 1},
        {"novamap without a table", {}, {}, u"efi=novamap", 0, 0, 1},
        {"novamap kept though the map is supported", {}, 0xffffffff, u"efi=novamap", 0, 0, 1},
        {"both tables", 0x1, 0x0, u"", 0, 1, 1},
    };
    for (const properties_case& entry : cases) {
        SCOPED_TRACE(entry.label);
        boot_setup setup;
        setup.memory_protection_attribute = entry.memory_protection_attribute;
        setup.runtime_services_supported = entry.runtime_services_supported;
        setup.options = entry.options;
        start(setup);
        identity_runtime_map = entry.identity_before;

        const boot_result result = run();

        ASSERT_TRUE(result.handed_over) << result.console;
        EXPECT_EQ(identity_runtime_map, entry.identity_runtime_map);
        EXPECT_EQ(keep_physical_map, entry.keep_physical_map);
        EXPECT_EQ(firmware->count_calls(fake_service::SetVirtualAddressMap),
                  entry.keep_physical_map ? 0u : 1u);
        // The built-in setting keeps the base where it is.
        EXPECT_EQ(runtime_va_start, 0x20000000u);
        EXPECT_TRUE(rng == nullptr);
    }
}

// No option clears no_randomize; with it cleared by hand the base moves by
// (r x 0x3f8) >> 11 for the random word r, the product taken in 64 bits.
TEST_F(BootSequenceTest, RuntimeBaseMovesOnlyWithRandomisationAllowed) {
    struct randomise_case {
        const char* label;
        uint8_t no_randomize;
        bool identity_map;
        EFI_STATUS read_status;
        uint64_t runtime_va_start;
        size_t rng_calls;
    };
    // r = 0xfffefdfc: r x 0x3f8 does not fit 32 bits.
    const uint64_t moved = 0x20000000 + ((0xfffefdfcull * 0x3f8) >> 11);
    const randomise_case cases[] = {
        {"allowed", 0, false, EFI_SUCCESS, moved, 2},
        {"read fails", 0, false, EFI_DEVICE_ERROR, 0x20000000, 2},
        {"identity map", 0, true, EFI_SUCCESS, 0x20000000, 1},
        {"built-in setting", 1, false, EFI_SUCCESS, 0x20000000, 1},
    };
    for (const randomise_case& entry : cases) {
        SCOPED_TRACE(entry.label);
        boot_setup setup;
        setup.rng = true;
        if (entry.identity_map)
            setup.memory_protection_attribute = 1;
        start(setup);
        no_randomize = entry.no_randomize;
        // The seed takes the first 32 bytes; the word follows.
        rng->next_byte = static_cast<uint8_t>(0xfc - RNG_SEED_FRESH_BYTES);
        rng->answers = {EFI_SUCCESS, entry.read_status};

        const boot_result result = run();

        ASSERT_TRUE(result.handed_over) << result.console;
        ASSERT_EQ(rng->calls.size(), entry.rng_calls);
        if (entry.rng_calls == 2) {
            EXPECT_EQ(rng->calls[1].length, 4u);
            EXPECT_EQ(rng->bytes_of_call(1), (std::vector<uint8_t>{0xfc, 0xfd, 0xfe, 0xff}));
        }
        EXPECT_EQ(runtime_va_start, entry.runtime_va_start);
    }
}

// The initial RAM disk must lie below the kernel's 4 MiB-aligned base plus
// 512 MiB; for a kernel in the top 512 MiB of the address space that bound
// is above 4 GiB, so any address below 4 GiB will do (the 32-bit sum would
// wrap to a bound near 0, and the RAM disk would be lost).
TEST_F(BootSequenceTest, InitrdBoundFollowsTheKernelAndDoesNotWrap) {
    struct bound_case {
        const char* label;
        uint64_t kernel_memory;  // 0: the window, first in the map
        uint64_t highest_address;
    };
    const bound_case cases[] = {
        {"kernel in the window", 0, 0x2fffffff},
        {"kernel below 3.5 GiB", 0xd0000000, 0xefffffff},
        {"kernel in the top 512 MiB", 0xf0000000, 0xffffffff},
    };
    for (const bound_case& entry : cases) {
        SCOPED_TRACE(entry.label);
        boot_setup setup;
        setup.initrd = true;
        start(setup);
        if (entry.kernel_memory != 0) {
            // Room for the kernel's 34 MiB first in map order, out of the
            // window; the rest of the boot takes its pages from the window
            // (the RAM disk is larger than what the kernel's trim frees).
            firmware->clear_memory_map();
            firmware->add_region(EfiConventionalMemory, entry.kernel_memory, 0x2200);
            firmware->add_region(EfiConventionalMemory, FAKE_MEMORY_BASE, FAKE_MEMORY_SIZE / 4096);
            initrd_provider->bytes = patterned_bytes(0x300000, 3);
        }

        const boot_result result = run();

        ASSERT_TRUE(result.handed_over) << result.console;
        EXPECT_NE(result.console.find(INITRD_LOADED), std::string::npos) << result.console;
        std::vector<uint64_t> limits;
        for (size_t i = 0; i < firmware->calls().size(); ++i) {
            const fake_call& call = firmware->calls()[i];
            if (call.service == fake_service::AllocatePages && step_of(step_tracker.positions[i]) == 12)
                limits.push_back(call.args[3]);
        }
        EXPECT_EQ(limits, std::vector<uint64_t>{entry.highest_address});
        EXPECT_EQ(handover.kernel_destination & ~0x3fffffu,
                  entry.kernel_memory != 0 ? entry.kernel_memory : FAKE_MEMORY_BASE);
    }
}

TEST_F(BootSequenceTest, WrongSystemTableSignatureIsRefusedBeforeAnyCall) {
    for (int word = 0; word < 2; ++word) {
        SCOPED_TRACE(word);
        start(full_setup());
        EFI_SYSTEM_TABLE* table = firmware->system_table();
        reinterpret_cast<uint8_t*>(&table->Hdr.Signature)[word * 4] ^= 0x20;

        const boot_result result = run();

        EXPECT_FALSE(result.handed_over);
        EXPECT_EQ(result.status, EFI_INVALID_PARAMETER);
        EXPECT_EQ(result.console, "");
        EXPECT_TRUE(firmware->calls().empty());
        EXPECT_TRUE(firmware->live_allocations().empty()) << live();
        EXPECT_EQ(firmware_root_table, table);
    }
}

TEST_F(BootSequenceTest, ProcessorWithoutLongDescriptorsIsRefusedWithoutAnEntryMessage) {
    start(full_setup());
    fake_registers.id_mmfr0 = 0x10201104;

    const boot_result result = run();

    EXPECT_FALSE(result.handed_over);
    EXPECT_EQ(result.status, EFI_UNSUPPORTED);
    EXPECT_EQ(result.console,
              ENTERING + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n");
    EXPECT_EQ(firmware->find_table(CPU_STATE_RECORD_GUID), nullptr);
    EXPECT_TRUE(firmware->live_allocations().empty()) << live();
    EXPECT_EQ(firmware->count_calls(fake_service::HandleProtocol), 0u);
}

struct secure_boot_case {
    const char* label;
    secure_boot_setting state;
    std::u16string options;
    bool firmware_tree;
    std::string console;
};

// Unless Secure Boot is known to be off, "dtb=" loads nothing: the text is
// reported (anywhere in the line, also inside a longer word) and the tree
// comes from the firmware's table or is a new empty one.
TEST_F(BootSequenceTest, DtbOptionIsIgnoredUnlessSecureBootIsDisabled) {
    const std::string enabled = "EFI stub: UEFI Secure Boot is enabled.\n";
    const std::string unknown = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";
    const secure_boot_case cases[] = {
        {"enabled, firmware tree", secure_boot_setting::enabled, u"dtb=board.dtb", true,
         ENTERING + BOOTING + enabled + IGNORING + FROM_TABLE + EXITING},
        {"unknown, no tree", secure_boot_setting::unknown, u"dtb=board.dtb", false,
         ENTERING + BOOTING + unknown + IGNORING + EMPTY_TREE + EXITING},
        {"enabled, key inside a word", secure_boot_setting::enabled, u"mydtb=board.dtb", true,
         ENTERING + BOOTING + enabled + IGNORING + FROM_TABLE + EXITING},
        {"enabled, no key", secure_boot_setting::enabled, u"dtb board.dtb", true,
         ENTERING + BOOTING + enabled + FROM_TABLE + EXITING},
        {"disabled", secure_boot_setting::disabled, u"dtb=board.dtb", true,
         ENTERING + BOOTING + FROM_FILES + EXITING},
    };
    for (const secure_boot_case& entry : cases) {
        SCOPED_TRACE(entry.label);
        boot_setup setup;
        setup.secure_boot = entry.state;
        setup.options = entry.options;
        setup.firmware_tree = entry.firmware_tree;
        setup.dtb_file = true;
        start(setup);

        const boot_result result = run();

        ASSERT_TRUE(result.handed_over) << result.console;
        EXPECT_EQ(result.console, entry.console);
        const bool from_file = entry.state == secure_boot_setting::disabled;
        EXPECT_EQ(tree_model(tree()),
                  from_file ? FILE_TREE_MODEL : entry.firmware_tree ? FIRMWARE_TREE_MODEL : "");
        EXPECT_EQ(file_system->opens.empty(), !from_file);
        EXPECT_EQ(pages_taken_by(10), from_file ? 1u : 0u);
    }
}

// The decompressor writes the kernel from r0 on without a bound, so a
// kernel larger than the rest of the kept region is refused while boot
// services still exist, and what the boot holds is given back.
TEST_F(BootSequenceTest, KernelLargerThanItsRegionIsRefused) {
    constexpr uint32_t room = 0x2000000 - 0x5000;
    for (const uint32_t size : {room, room + 1, 0xffffffffu}) {
        SCOPED_TRACE(size);
        boot_setup setup = full_setup();
        setup.unpacked_size = size;
        start(setup);

        const boot_result result = run();

        if (size == room) {
            EXPECT_TRUE(result.handed_over) << result.console;
            continue;
        }
        EXPECT_FALSE(result.handed_over);
        EXPECT_EQ(result.status, EFI_BUFFER_TOO_SMALL);
        EXPECT_EQ(result.console, ENTERING + BOOTING + "EFI stub: ERROR: Kernel image of " +
                                      std::to_string(size) + " bytes does not fit the " +
                                      std::to_string(room) + " bytes reserved for it\n");
        // Only the processor state record stays; nothing after the
        // placement was started.
        const std::vector<fake_allocation> left = firmware->live_allocations();
        ASSERT_EQ(left.size(), 1u) << live();
        EXPECT_EQ(left[0].owner, step_owner(2));
        EXPECT_EQ(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);
        EXPECT_FALSE(firmware->boot_services_exited());
        EXPECT_EQ(firmware->count_calls(fake_service::GetVariable), 0u);
    }
}

// The firmware's own tree goes through the same structural check: one that
// fails it is ignored as a table with a bad header is, and the kernel gets
// a new empty tree.
TEST_F(BootSequenceTest, FirmwareTreeThatFailsTheCheckIsIgnoredLikeABadHeader) {
    struct spoiled_case {
        const char* label;
        void (*spoil)(void* tree);
    };
    const spoiled_case cases[] = {
        {"reservation map without its end",
         [](void* tree) { fdt_set_off_mem_rsvmap(tree, fdt_totalsize(tree) - 8); }},
        {"version 16 without strings",
         [](void* tree) {
             fdt_set_version(tree, 16);
             fdt_set_size_dt_strings(tree, 0);
         }},
    };
    for (const spoiled_case& c : cases) {
        SCOPED_TRACE(c.label);
        start(boot_setup{});
        c.spoil(firmware_tree.data());

        const boot_result result = run();

        ASSERT_TRUE(result.handed_over) << result.console;
        EXPECT_EQ(result.console,
                  ENTERING + BOOTING +
                      "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n" +
                      EMPTY_TREE + EXITING);
        EXPECT_EQ(tree_model(tree()), "");
    }
}

// A "dtb=" tree that the structural check refuses ends the boot where a bad
// header does, at the exit step, and the entry gives back everything it
// took: the initial RAM disk's pages by the size they were claimed for,
// also after a provider that loaded less than it announced.
TEST_F(BootSequenceTest, FileTreeRefusedAtTheExitGivesBackAllTheBootTook) {
    struct short_load_case {
        const char* label;
        bool short_load;
        UINTN loaded;
    };
    const short_load_case cases[] = {
        {"the whole RAM disk", false, 0},
        {"half of it", true, INITRD_BYTES / 2},
        {"none of it", true, 0},
    };
    for (const short_load_case& c : cases) {
        SCOPED_TRACE(c.label);
        start(full_setup());
        initrd_provider->has_loaded_size = c.short_load;
        initrd_provider->loaded_size = c.loaded;
        // The reservation map starts 8 bytes before the end: no terminator
        // lies inside the tree.
        std::vector<uint8_t>& tree = file_system->files[u"board.dtb"].bytes;
        fdt_set_off_mem_rsvmap(tree.data(), fdt_totalsize(tree.data()) - 8);

        const boot_result result = run();

        EXPECT_FALSE(result.handed_over);
        EXPECT_EQ(result.status, EFI_LOAD_ERROR);
        const std::string refusal =
            "EFI stub: ERROR: Device Tree header not valid!\n"
            "EFI stub: ERROR: Unable to construct new device tree.\n"
            "EFI stub: ERROR: Failed to update FDT and exit boot services\n";
        EXPECT_EQ(result.console.substr(result.console.size() - std::min(result.console.size(),
                                                                         refusal.size())),
                  refusal);
        // What stays is the tables meant for the kernel: nothing of the
        // command line, the display record, the kernel region, the files,
        // the RAM disk or the new tree.
        for (const int step : {4, 7, 8, 10, 12, 17}) {
            for (const fake_allocation& allocation : firmware->live_allocations())
                EXPECT_NE(allocation.owner, step_owner(step)) << live();
        }
        EXPECT_FALSE(firmware->boot_services_exited());
    }
}

}  // namespace
