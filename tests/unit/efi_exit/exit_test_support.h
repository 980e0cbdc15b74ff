// Shared pieces of the exit tests: a fixture that runs the stub against a
// fresh fake firmware with every global of the exit at its image-load
// value, tree fixtures, and readers for trees and the fake's call log.
#ifndef HALVO_TESTS_EFI_EXIT_EXIT_TEST_SUPPORT_H
#define HALVO_TESTS_EFI_EXIT_EXIT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_firmware.h"

// A device tree compiled from fixtures/NAME.dts.
std::vector<uint8_t> load_tree_fixture(const std::string& name);

// A property's bytes; found is false when the node or property is absent.
struct tree_property {
    bool found = false;
    std::vector<uint8_t> value;
};
tree_property read_property(const void* tree, const char* path, const char* name);
uint64_t big_endian_value(const std::vector<uint8_t>& bytes);

// The names of the properties of a node, in tree order.
std::vector<std::string> property_names(const void* tree, const char* path);

// The tree decompiled by `dtc -I dtb -O dts`.
std::string decompile_tree(const void* tree);

// The calls logged after the first ExitBootServices (none when it was not
// called), for the checks that nothing is printed once the exit began.
std::vector<fake_call> calls_after_first_exit(const fake_firmware& firmware);

class ExitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new fake firmware, and the option globals and the exit's own back
    // at their load values
    // (for sweeps that run the stub many times).
    void start_firmware();
    std::unique_ptr<fake_firmware> firmware;
};

#endif
