// The Secure Boot decision over the fake firmware's variables.
#include "secure_boot_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "uefi/global_variables.h"
#include "uefi/runtime_services.h"

namespace {

// Checks query_secure_boot_state through what it returns, what it prints and how many GetVariable
// calls it makes. Most cases store variables in the fake firmware and run the query. The failure
// tests make the nth call fail, which ties them to the read order SecureBoot, SetupMode,
// MokSBStateRT. Where status, value and attributes have to disagree, a test puts its own function
// in the GetVariable slot of the runtime services table instead.
constexpr UINT32 VOLATILE = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Exactly one bit more than VOLATILE, so two shim cases that differ in these constants differ in
// nothing but persistence.
constexpr UINT32 NON_VOLATILE = VOLATILE | EFI_VARIABLE_NON_VOLATILE;

// Both messages are compared with the whole console text, newline included, so extra output fails
// a case as surely as a missing message.
const char ENABLED_MESSAGE[] = "EFI stub: UEFI Secure Boot is enabled.\n";
const char UNKNOWN_MESSAGE[] = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";

struct variable {
    std::u16string name;
    EFI_GUID vendor;
    UINT32 attributes;
    std::vector<uint8_t> data;
};

// The read count shows where the decision stopped: 1 after SecureBoot, 2 after SetupMode, 3 after
// MokSBStateRT. A lookup that finds nothing counts too, so a right answer reached by a wrong path
// still fails.
struct decision_case {
    const char* label;
    std::vector<variable> variables;
    secure_boot_state expected;
    const char* message;
    unsigned reads;  // GetVariable calls made
};

// Takes a byte vector where the other helpers take one byte, so that a case can give SecureBoot a
// wrong size: {1, 0} makes a two-byte variable.
variable secure_boot(std::vector<uint8_t> data) {
    return {u"SecureBoot", EFI_GLOBAL_VARIABLE, NON_VOLATILE, std::move(data)};
}
variable setup_mode(uint8_t value) {
    return {u"SetupMode", EFI_GLOBAL_VARIABLE, NON_VOLATILE, {value}};
}
// Attributes and vendor are parameters because the decision depends on both: value 1 turns the
// answer to disabled when it is volatile and under the MOK vendor.
variable mok_state(UINT32 attributes, uint8_t value, EFI_GUID vendor = MOK_VARIABLE_GUID) {
    return {u"MokSBStateRT", vendor, attributes, {value}};
}

// Neighbouring rows change one input at a time. With SecureBoot 1 and SetupMode 0, a volatile shim
// state of 1 gives disabled; adding the non-volatile bit, using value 2 or changing the vendor
// brings back enabled. SecureBoot 0 still costs two reads, since SetupMode is read before the
// value is judged.
const decision_case decision_cases[] = {
    {"no SecureBoot variable", {}, SECURE_BOOT_DISABLED, "", 1},
    {"SecureBoot 0", {secure_boot({0}), setup_mode(0)}, SECURE_BOOT_DISABLED, "", 2},
    {"SecureBoot 0 without SetupMode", {secure_boot({0})}, SECURE_BOOT_DISABLED, "", 2},
    {"two-byte SecureBoot", {secure_boot({1, 0})}, SECURE_BOOT_UNKNOWN, UNKNOWN_MESSAGE, 1},
    {"setup mode", {secure_boot({1}), setup_mode(1)}, SECURE_BOOT_DISABLED, "", 2},
    {"setup mode 2 is not setup mode", {secure_boot({1}), setup_mode(2)}, SECURE_BOOT_ENABLED,
     ENABLED_MESSAGE, 3},
    {"shim validation off", {secure_boot({1}), setup_mode(0), mok_state(VOLATILE, 1)},
     SECURE_BOOT_DISABLED, "", 3},
    {"shim state non-volatile", {secure_boot({1}), setup_mode(0), mok_state(NON_VOLATILE, 1)},
     SECURE_BOOT_ENABLED, ENABLED_MESSAGE, 3},
    {"shim state 2", {secure_boot({1}), setup_mode(0), mok_state(VOLATILE, 2)},
     SECURE_BOOT_ENABLED, ENABLED_MESSAGE, 3},
    {"shim state under the global vendor",
     {secure_boot({1}), setup_mode(0), mok_state(VOLATILE, 1, EFI_GLOBAL_VARIABLE)},
     SECURE_BOOT_ENABLED, ENABLED_MESSAGE, 3},
    {"no shim state", {secure_boot({1}), setup_mode(0)}, SECURE_BOOT_ENABLED, ENABLED_MESSAGE, 3},
    {"SecureBoot 2 counts as on", {secure_boot({2})}, SECURE_BOOT_ENABLED, ENABLED_MESSAGE, 3},
};

class SecureBootStateTest : public FilesTest {
protected:
    // Adds to what the firmware already holds and clears nothing, so a case that must start empty
    // needs a new firmware first.
    void set_variables(const std::vector<variable>& variables) {
        for (const variable& entry : variables) {
            firmware->set_variable(entry.name, entry.vendor, entry.attributes, entry.data);
        }
    }
};

TEST_F(SecureBootStateTest, DecisionTable) {
    for (const decision_case& entry : decision_cases) {
        SCOPED_TRACE(entry.label);
        // The framework has already run SetUp once, so tearing down first keeps the calls paired.
        // Without this restart, console text and call counts would add up over the cases and the
        // exact comparisons below would fail.
        TearDown();
        SetUp();
        set_variables(entry.variables);

        EXPECT_EQ(query_secure_boot_state(), entry.expected);
        EXPECT_EQ(console(), entry.message);
        EXPECT_EQ(firmware->count_calls(fake_service::GetVariable), entry.reads);
        // Every variable is read into a one-byte buffer.
        for (const fake_call& call : firmware->calls()) {
            if (call.service == fake_service::GetVariable) {
                EXPECT_EQ(call.args[0], 1u);
            }
        }
    }
}

// The stored value 0 would by itself mean disabled. Failing call 1, the SecureBoot read, must give
// unknown instead, so an error is kept apart from a variable that is absent.
TEST_F(SecureBootStateTest, UnreadableSecureBootIsUnknownNotDisabled) {
    set_variables({secure_boot({0})});
    firmware->fail_call(fake_service::GetVariable, 1, EFI_DEVICE_ERROR);

    const secure_boot_state state = query_secure_boot_state();
    EXPECT_EQ(state, SECURE_BOOT_UNKNOWN);
    EXPECT_NE(state, SECURE_BOOT_DISABLED);
    EXPECT_EQ(console(), UNKNOWN_MESSAGE);
}

// SetupMode is stored as 1, which would give disabled if it were read. With call 2 failing the
// answer is enabled, so the stored value had no part in it.
TEST_F(SecureBootStateTest, FailedSetupModeReadCountsAsSetupModeOff) {
    set_variables({secure_boot({1}), setup_mode(1)});
    firmware->fail_call(fake_service::GetVariable, 2, EFI_DEVICE_ERROR);

    EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_ENABLED);
    EXPECT_EQ(console(), ENABLED_MESSAGE);
}

// Without the failure these variables are the "shim validation off" row and give disabled. Losing
// the third read must leave the stricter answer.
TEST_F(SecureBootStateTest, FailedShimStateReadLeavesSecureBootOn) {
    set_variables({secure_boot({1}), setup_mode(0), mok_state(VOLATILE, 1)});
    firmware->fail_call(fake_service::GetVariable, 3, EFI_DEVICE_ERROR);

    EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_ENABLED);
}

// A firmware whose answer for "MokSBStateRT" does not match what it
// writes: "SecureBoot" reads 1 and "SetupMode" 0, and the shim state's
// read gives `status` and writes only the parts chosen.
struct shim_state_answer {
    const char* label;
    EFI_STATUS status;
    bool writes_value;
    bool writes_attributes;
};

// The firmware calls a plain function pointer, which carries no context, so the script finds its
// answer here. It must point at a live answer before the query runs, because the script
// dereferences it for the shim variable.
const shim_state_answer* current_answer = nullptr;

// Builds a string up to the terminating null, so the whole name has to match, not a prefix.
bool is_name(const CHAR16* name, const std::u16string& wanted) {
    return std::u16string(reinterpret_cast<const char16_t*>(name)) == wanted;
}

EFI_STATUS scripted_get_variable(const CHAR16* name, const EFI_GUID*, UINT32* attributes,
                                 UINTN* data_size, void* data) {
    // Names other than the shim state leave the size and attributes as the caller set them.
    // SecureBoot 1 and SetupMode 0 let the query go on to its third read, the one under test.
    if (!is_name(name, u"MokSBStateRT")) {
        *static_cast<uint8_t*>(data) = is_name(name, u"SecureBoot") ? 1 : 0;
        return EFI_SUCCESS;
    }
    // Both written parts, where written, say "validation off".
    if (current_answer->writes_value) {
        *static_cast<uint8_t*>(data) = 1;
    }
    // Callers may pass null for the attributes, which UEFI makes optional.
    if (current_answer->writes_attributes && attributes != nullptr) {
        *attributes = VOLATILE;
    }
    *data_size = current_answer->writes_value ? 1 : 0;
    // Returned whatever was written, so a failure can come with a complete "off" in the caller's
    // buffers.
    return current_answer->status;
}

// Each of the four answers lacks one thing: the value, the attributes, both, or a success status.
// None of them may switch Secure Boot off.
TEST_F(SecureBootStateTest, ShimStateCountsOnlyWhenReadWhole) {
    const shim_state_answer answers[] = {
        {"success without value or attributes", EFI_SUCCESS, false, false},
        {"success without attributes", EFI_SUCCESS, true, false},
        {"success without value", EFI_SUCCESS, false, true},
        {"failure that still writes both", EFI_DEVICE_ERROR, true, true},
    };
    for (const shim_state_answer& answer : answers) {
        SCOPED_TRACE(answer.label);
        current_answer = &answer;
        firmware->system_table()->RuntimeServices->GetVariable = scripted_get_variable;
        EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_ENABLED);
    }
    // The same script with a whole answer does say "off".
    const shim_state_answer whole = {"whole", EFI_SUCCESS, true, true};
    // Guards against a hollow pass: if the script were never reached, the loop would see enabled
    // as well, but this query would not give disabled.
    current_answer = &whole;
    EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_DISABLED);
}

// A firmware that reports success but writes nothing at all.
EFI_STATUS succeed_without_data(const CHAR16*, const EFI_GUID*, UINT32*, UINTN* data_size,
                                void*) {
    *data_size = 0;
    return EFI_SUCCESS;
}

// Nothing is written to the caller's buffers, and the answer must still be enabled. So an
// unwritten SecureBoot may not count as 0, nor an unwritten SetupMode as 1.
TEST_F(SecureBootStateTest, SuccessWithoutDataNeverMeansDisabled) {
    firmware->system_table()->RuntimeServices->GetVariable = succeed_without_data;

    EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_ENABLED);
}

TEST_F(SecureBootStateTest, QuietHidesOnlyTheInformation) {
    // Has to be set before the query, which prints while it decides.
    log_threshold = 4;
    set_variables({secure_boot({1})});
    EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_ENABLED);
    EXPECT_EQ(console(), "");

    // Two bytes make the state unknown, as in the table. The console was empty until now, so the
    // error message must be all that it holds, even at this threshold.
    set_variables({secure_boot({1, 1})});
    EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_UNKNOWN);
    EXPECT_EQ(console(), UNKNOWN_MESSAGE);
}

}  // namespace
