// Fixture and readers shared by the exit tests.
#include "exit_test_support.h"

#include <libfdt.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "leave_boot_services.h"
#include "option_state.h"
#include "pci_stop_recorder.h"
#include "runtime_globals.h"
#include "stub_globals.h"

// Gives each exit test a fresh fake firmware and the readers it needs to judge a finished tree or
// the log of calls. start_firmware is the one place that builds the fake and resets the globals
// the exit works on; SetUp calls it, and a test may call it again to start another run. The tree
// readers report a missing node or property as an empty result instead of failing, so the test
// decides whether absence is wrong.
std::vector<uint8_t> load_tree_fixture(const std::string& name) {
    const std::string path = std::string(EFI_EXIT_FIXTURE_DIR) + "/" + name + ".dtb";
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << "no fixture " << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}

tree_property read_property(const void* tree, const char* path, const char* name) {
    tree_property result;
    const int node = fdt_path_offset(tree, path);
    if (node < 0) {
        return result;
    }
    int length = 0;
    const void* value = fdt_getprop(tree, node, name, &length);
    if (value == nullptr) {
        return result;
    }
    // Set even for a zero-length property, which keeps it distinct from an absent one.
    result.found = true;
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    result.value.assign(bytes, bytes + length);
    return result;
}

uint64_t big_endian_value(const std::vector<uint8_t>& bytes) {
    uint64_t value = 0;
    for (uint8_t byte : bytes) {
        // Earlier bytes move up as each one arrives: 00 00 00 01 00 10 00 00 gives 0x100100000. No
        // bytes give 0, and past eight the leading ones are shifted out.
        value = (value << 8) | byte;
    }
    return value;
}

std::vector<std::string> property_names(const void* tree, const char* path) {
    std::vector<std::string> names;
    const int node = fdt_path_offset(tree, path);
    if (node < 0) {
        return names;
    }
    int property;
    fdt_for_each_property_offset(property, tree, node) {
        const char* name = nullptr;
        fdt_getprop_by_offset(tree, property, &name, nullptr);
        names.emplace_back(name != nullptr ? name : "?");
    }
    return names;
}

std::string decompile_tree(const void* tree) {
    char path[] = "/tmp/efi_exit_tree_XXXXXX";
    const int descriptor = mkstemp(path);
    EXPECT_GE(descriptor, 0);
    if (descriptor < 0) {
        return {};
    }
    FILE* file = fdopen(descriptor, "wb");
    fwrite(tree, 1, fdt_totalsize(tree), file);
    // Closing flushes the buffered bytes, so dtc finds the whole tree in the file.
    fclose(file);

    const std::string command = std::string(EFI_EXIT_DTC) + " -q -I dtb -O dts " + path;
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe != nullptr) {
        char chunk[4096];
        size_t got;
        // Drains the pipe before pclose; closing it early could kill dtc in mid-write and spoil
        // its exit status.
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            text.append(chunk, got);
        }
        EXPECT_EQ(pclose(pipe), 0) << "dtc could not read the tree";
    }
    std::remove(path);
    return text;
}

std::vector<fake_call> calls_after_first_exit(const fake_firmware& firmware) {
    const std::vector<fake_call>& calls = firmware.calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].service == fake_service::ExitBootServices) {
            // The + 1 leaves out the first ExitBootServices itself; a retried one stays in the
            // result.
            return std::vector<fake_call>(calls.begin() + static_cast<long>(i) + 1, calls.end());
        }
    }
    return {};
}

void ExitTest::SetUp() {
    start_firmware();
}

void ExitTest::TearDown() {
    // Drops the recorder's pointer to the fake before the fake is destroyed.
    pci_stop = pci_stop_record{};
    firmware_root_table = nullptr;
    firmware.reset();
    reset_option_globals();
}

void ExitTest::start_firmware() {
    firmware_root_table = nullptr;
    // The old fake is destroyed before its successor is built, so two never exist at once.
    firmware.reset();
    firmware = std::make_unique<fake_firmware>();
    firmware_root_table = firmware->system_table();

    reset_option_globals();
    identity_runtime_map = 0;
    runtime_va_start = 0x20000000;
    // Cleared so that a second run within one test starts as the first did.
    boot_services_exit_called = 0;
    pci_stop = pci_stop_record{};
    // Must follow the reset above, which would wipe the pointer.
    pci_stop.firmware = firmware.get();
}
