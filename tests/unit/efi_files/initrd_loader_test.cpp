// The initial RAM disk loader, over the fake firmware with a fake load
// file 2 provider on the vendor media path.
#include "initrd_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "fake_load_file2.h"
#include "files_fixture.h"
#include "uefi/media_device_path.h"

namespace {

constexpr uint32_t NO_LIMIT = 0xffffffff;
// Fills the outputs before a load, so a test can tell "left alone" from "set to 0". It is not a
// multiple of the page size, so no page address can equal it.
constexpr uint32_t UNTOUCHED = 0xdeadbeef;
const char LOADED_MESSAGE[] =
    "EFI stub: Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path\n";

class InitrdLoaderTest : public FilesTest {
protected:
    // Installs the provider on a new handle whose device path is `path`.
    void offer(const EFI_DEVICE_PATH_PROTOCOL* path) {
        // The handle goes to the current firmware object. A test that calls SetUp() again has to
        // offer the provider again.
        EFI_HANDLE handle = firmware->add_handle();
        firmware->add_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &provider.protocol);
        firmware->set_device_path(handle, path);
    }
    void offer_on_media_path() { offer(&initrd_media_path.vendor.Header); }

    // Resets the outputs on each call, so a test may load several times without seeing values from
    // an earlier round.
    EFI_STATUS load(uint32_t hard_limit = NO_LIMIT) {
        address = UNTOUCHED;
        size = UNTOUCHED;
        claimed = UNTOUCHED;
        return read_initrd_from_vendor_media(nullptr, &address, &size, NO_LIMIT, hard_limit,
                                             &claimed);
    }

    std::vector<uint8_t> loaded_bytes() const {
        // The loaded address is used directly as a host pointer, so this may be called only after
        // a successful load.
        const uint8_t* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
        return std::vector<uint8_t>(start, start + size);
    }

    void expect_nothing_held() const {
        EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
    }

    // Lives as long as the test, not as long as the firmware: TearDown() and SetUp() inside a loop
    // leave its settings and call log in place.
    fake_load_file2 provider;
    uint32_t address = UNTOUCHED;
    uint32_t size = UNTOUCHED;
    uint32_t claimed = UNTOUCHED;
};

TEST(InitrdMediaPath, IsTheVendorNodeAndTheEndNode) {
    const uint8_t expected[24] = {0x04, 0x03, 20,   0,    0x27, 0xe4, 0x68, 0x55,
                                  0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
                                  0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4,    0};
    // Has to hold before the comparison, which reads 24 bytes: a vendor node of length 20 (a
    // 4-byte header and a 16-byte GUID) and an end node of length 4.
    ASSERT_EQ(sizeof(initrd_media_path), sizeof(expected));
    EXPECT_EQ(std::memcmp(&initrd_media_path, expected, sizeof(expected)), 0);
}

TEST_F(InitrdLoaderTest, LoadsTheOfferedDiskBelowTheHardLimit) {
    provider.bytes = patterned_bytes(10000, 7);
    offer_on_media_path();
    const uint32_t hard = FAKE_MEMORY_BASE + 0x400000;

    // Stops the test on failure, since loaded_bytes() would otherwise read from the filler
    // address.
    ASSERT_EQ(load(hard), EFI_SUCCESS);
    EXPECT_EQ(size, 10000u);
    EXPECT_EQ(loaded_bytes(), provider.bytes);
    EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
    // 10000 bytes need three pages, as two hold only 8192. The whole claim, not just the disk's
    // bytes, must end at or below the limit, and the 64-bit sum cannot wrap.
    EXPECT_LE(uint64_t{address} + 3 * EFI_PAGE_SIZE, uint64_t{hard});
    EXPECT_EQ(console(), LOADED_MESSAGE);

    // Size query first (no buffer), then the load into the pages; both with
    // the rest of the path behind the provider's (the end node) and without
    // the boot policy.
    ASSERT_EQ(provider.calls.size(), 2u);
    EXPECT_EQ(provider.calls[0].buffer_size, 0u);
    EXPECT_EQ(provider.calls[0].buffer, nullptr);
    EXPECT_EQ(provider.calls[1].buffer_size, 10000u);
    EXPECT_EQ(provider.calls[1].buffer, reinterpret_cast<void*>(uintptr_t{address}));
    for (const fake_load_file2_call& call : provider.calls) {
        // Compares the pointer, not the contents: the provider must receive the remainder of the
        // loader's own path object.
        EXPECT_EQ(call.file_path, &initrd_media_path.end);
        EXPECT_EQ(call.boot_policy, 0);
    }
    // The caller owns exactly the pages for the disk.
    const auto live = firmware->live_allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, address);
    EXPECT_EQ(live[0].bytes, 3u * EFI_PAGE_SIZE);
    EXPECT_EQ(live[0].type, EfiLoaderData);
}

TEST_F(InitrdLoaderTest, NoProviderMeansNoDiskWithoutAMessage) {
    // A provider on some other vendor path does not count.
    initrd_media_device_path other = initrd_media_path;
    // Flipping one bit keeps the node's type and length, so only the GUID tells this path from the
    // right one.
    other.vendor.Guid.Data1 ^= 1;
    provider.bytes = patterned_bytes(100, 1);
    offer(&other.vendor.Header);

    EXPECT_EQ(load(), EFI_SUCCESS);
    // Success alone does not mean a disk was loaded; the zeros written here tell the caller that
    // there is none.
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(claimed, 0u);
    EXPECT_EQ(console(), "");
    EXPECT_TRUE(provider.calls.empty());
    expect_nothing_held();
}

TEST_F(InitrdLoaderTest, QuietHidesTheMessage) {
    // The fixture raises the threshold to 7 and puts the saved value back in TearDown(), so this
    // change does not reach other tests.
    log_threshold = 4;
    provider.bytes = patterned_bytes(100, 1);
    offer_on_media_path();
    EXPECT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(console(), "");
}

TEST_F(InitrdLoaderTest, NullOutPointersAreRefusedBeforeAnything) {
    // A working provider is on offer, so the refusals below can come only from the null pointers.
    offer_on_media_path();
    uint32_t value = UNTOUCHED;
    uint32_t other = UNTOUCHED;
    EXPECT_EQ(read_initrd_from_vendor_media(nullptr, nullptr, &value, NO_LIMIT, NO_LIMIT, &other),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(read_initrd_from_vendor_media(nullptr, &value, nullptr, NO_LIMIT, NO_LIMIT, &other),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(read_initrd_from_vendor_media(nullptr, &value, &other, NO_LIMIT, NO_LIMIT, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(other, UNTOUCHED);
    EXPECT_EQ(value, UNTOUCHED);
    // The log is empty although a provider was installed, so the check comes before the first
    // firmware call.
    EXPECT_TRUE(firmware->calls().empty());
}

// Only a missing provider means "no initial RAM disk"; a failed claim is a
// failure of its own, EFI_NOT_FOUND included, so that an offered disk is
// never dropped in silence.
TEST_F(InitrdLoaderTest, FirmwareFailures) {
    struct {
        const char* label;
        fake_service service;
        EFI_STATUS injected;
        EFI_STATUS expected;
    } cases[] = {
        {"LocateDevicePath: not found", fake_service::LocateDevicePath, EFI_NOT_FOUND,
         EFI_SUCCESS},
        {"LocateDevicePath: other", fake_service::LocateDevicePath, EFI_DEVICE_ERROR,
         EFI_DEVICE_ERROR},
        {"HandleProtocol: not found", fake_service::HandleProtocol, EFI_NOT_FOUND, EFI_SUCCESS},
        {"HandleProtocol: other", fake_service::HandleProtocol, EFI_UNSUPPORTED,
         EFI_UNSUPPORTED},
        {"claim: not found", fake_service::AllocatePages, EFI_NOT_FOUND, EFI_NOT_FOUND},
        {"claim: out of resources", fake_service::AllocatePages, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        // Each case needs a new firmware, with its own call counts, console and allocations. The
        // calls stay paired: the framework's SetUp() matches the first TearDown() here, and its
        // final TearDown() matches the last SetUp().
        TearDown();
        SetUp();
        provider.calls.clear();
        provider.bytes = patterned_bytes(5000, 3);
        offer_on_media_path();
        // Hits the first call of the service, so the provider is in place and only the chosen step
        // fails.
        firmware->fail_call(entry.service, 1, entry.injected);

        EXPECT_EQ(load(), entry.expected);
        // The rows that expect success are those where the provider cannot be found; they report
        // an empty disk, while real failures leave address and size as they were.
        if (entry.expected == EFI_SUCCESS) {
            EXPECT_EQ(address, 0u);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(claimed, 0u);
        } else {
            EXPECT_EQ(address, UNTOUCHED);
            EXPECT_EQ(size, UNTOUCHED);
        }
        EXPECT_EQ(console(), "");
        expect_nothing_held();
    }
}

TEST_F(InitrdLoaderTest, SizeQueryWithoutASizeIsALoadError) {
    struct {
        const char* label;
        EFI_STATUS answer;
        UINTN announced;
    } cases[] = {
        {"success", EFI_SUCCESS, 100},
        {"device error", EFI_DEVICE_ERROR, 100},
        {"too small, with 0 bytes", EFI_BUFFER_TOO_SMALL, 0},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        TearDown();
        SetUp();
        provider.calls.clear();
        provider.size_status = entry.answer;
        provider.has_announced_size = true;
        provider.announced_size = entry.announced;
        offer_on_media_path();

        EXPECT_EQ(load(), EFI_LOAD_ERROR);
        EXPECT_EQ(address, UNTOUCHED);
        EXPECT_EQ(size, UNTOUCHED);
        // One provider call and no page claim show that the loader gives up right after the query.
        EXPECT_EQ(firmware->count_calls(fake_service::AllocatePages), 0u);
        EXPECT_EQ(provider.calls.size(), 1u);
    }
}

TEST_F(InitrdLoaderTest, FailedLoadReleasesThePages) {
    provider.bytes = patterned_bytes(9000, 3);
    // Affects only the second call; the size query is still answered normally, so pages are
    // already claimed when the load fails.
    provider.load_status = EFI_DEVICE_ERROR;
    offer_on_media_path();

    // The provider's device error is not passed on but turned into a load error.
    EXPECT_EQ(load(), EFI_LOAD_ERROR);
    EXPECT_EQ(address, UNTOUCHED);
    EXPECT_EQ(size, UNTOUCHED);
    EXPECT_EQ(firmware->count_calls(fake_service::FreePages), 1u);
    expect_nothing_held();
}

TEST_F(InitrdLoaderTest, ShortLoadKeepsTheReportedSizeAndTheClaimedPages) {
    provider.bytes = patterned_bytes(9000, 3);
    provider.has_loaded_size = true;
    // 5000 bytes would fit in two pages, but the claim for 9000 took three. Releasing by size
    // instead of claimed would leave one page behind.
    provider.loaded_size = 5000;
    offer_on_media_path();

    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(claimed, 9000u) << "the pages are released by what they were claimed for";
    const auto live = firmware->live_allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].bytes, 3u * EFI_PAGE_SIZE);
}

// A provider that reports more bytes than the pages claimed for its own
// announcement would hand the kernel a range beyond them; one that reports
// none would leave the kernel pages that no range names.
TEST_F(InitrdLoaderTest, LoadReportingMoreThanAnnouncedOrNothingIsALoadError) {
    // Exactly one page, so a report of 4097 is the smallest that reaches past the claim.
    provider.bytes = patterned_bytes(4096, 3);
    provider.has_loaded_size = true;
    offer_on_media_path();
    // Both rounds share one firmware, so pages left over from the first would also show in the
    // second.
    for (const UINTN reported : {UINTN{4097}, UINTN{0}}) {
        SCOPED_TRACE(reported);
        provider.loaded_size = reported;

        EXPECT_EQ(load(), EFI_LOAD_ERROR);
        EXPECT_EQ(size, UNTOUCHED);
        EXPECT_EQ(claimed, UNTOUCHED);
        EXPECT_EQ(console(), "");
        expect_nothing_held();
    }
}

}  // namespace
