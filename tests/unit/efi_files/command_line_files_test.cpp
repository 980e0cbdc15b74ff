// The loader of files named after "dtb=" in the raw load options, over the
// fake firmware with a fake file system on the image's device.
#include "command_line_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "files_fixture.h"
#include "page_allocation.h"
#include "uefi/file_protocols.h"

namespace {

// Runs load_files_from_command_line against a fake firmware and a fake file system, and checks the
// outputs, the bytes loaded and the calls made on both fakes. The fixture hangs the file system on
// the image's device handle; a test adds files, injects faults if it wants them, and then goes
// through load, or through load_as_set when it has shaped the options itself. The fakes' logs and
// counters run on over repeated loads in one test, so later checks count from the start of the
// test. Loops that need fresh counters call TearDown and SetUp by hand.
const CHAR16 DTB_KEY[] = {'d', 't', 'b', '='};
// The size is in bytes, not units: four CHAR16 give 8. The array is built from single characters
// so that no NUL is counted as part of the key.
constexpr UINT32 DTB_KEY_SIZE = sizeof(DTB_KEY);
// As both limits this makes soft equal to hard, so a refused claim is not tried a second time.
constexpr uint32_t NO_LIMIT = 0xffffffff;
// Put in both outputs before a load, so a test can tell "left alone" from "set to 0".
constexpr uint32_t UNTOUCHED = 0xdeadbeef;

class CommandLineFilesTest : public FilesTest {
protected:
    // The base comes first because it provides the firmware that the handle and the protocol are
    // added to. A new fake_file_system also drops the files, faults and counts of the previous
    // run, which the loops that call SetUp themselves rely on.
    void SetUp() override {
        FilesTest::SetUp();
        fs = std::make_unique<fake_file_system>();
        device = firmware->add_handle();
        firmware->add_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs->protocol);
        std::memset(&image, 0, sizeof(image));
        image.DeviceHandle = device;
    }

    // Sets the image's load options to the units of text (no NUL added).
    void set_options(const std::u16string& text) {
        // The image points into this vector, so the options stay valid until the next call. Taking
        // the length from the string keeps NULs inside the text, which a terminated string would
        // cut off.
        options.assign(text.begin(), text.end());
        image.LoadOptions = options.empty() ? nullptr : options.data();
        image.LoadOptionsSize = static_cast<UINT32>(options.size() * 2);
    }

    // Overwrites LoadOptions and LoadOptionsSize; a test that wants an odd size or a null pointer
    // must call load_as_set instead.
    EFI_STATUS load(const std::u16string& text, uint32_t soft = NO_LIMIT,
                    uint32_t hard = NO_LIMIT) {
        set_options(text);
        return load_as_set(soft, hard);
    }

    // Resets both outputs first, so a value left by an earlier load in the same test cannot pass
    // for a result of this one.
    EFI_STATUS load_as_set(uint32_t soft = NO_LIMIT, uint32_t hard = NO_LIMIT) {
        buffer = UNTOUCHED;
        size = UNTOUCHED;
        return load_files_from_command_line(&image, DTB_KEY, DTB_KEY_SIZE, soft, hard, &buffer,
                                            &size);
    }

    // Keeps the order of the Open calls and any repeats, so a comparison also catches a name
    // opened twice or out of turn.
    std::vector<std::u16string> opened_names() const {
        std::vector<std::u16string> names;
        for (const fake_open_call& call : fs->opens) {
            names.push_back(call.name);
        }
        return names;
    }

    // Reads through the 32-bit address as an ordinary pointer. Call it only after a load that
    // succeeded and before its pages are released: after a failure buffer still holds UNTOUCHED,
    // which is no address to read from.
    std::vector<uint8_t> loaded_bytes() const {
        const uint8_t* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(buffer));
        return std::vector<uint8_t>(start, start + size);
    }

    // Searches the whole log, refused calls included, so after a second load the claims of the
    // first are still at the front.
    std::vector<fake_call> calls_of(fake_service service) const {
        std::vector<fake_call> found;
        for (const fake_call& call : firmware->calls()) {
            if (call.service == service) {
                found.push_back(call);
            }
        }
        return found;
    }

    // Nothing claimed is left and every handle opened was closed once.
    void expect_all_given_back() const {
        // Suits failed loads and loads of empty files only; after a load that returned bytes the
        // caller still owns the pages.
        EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
        EXPECT_EQ(fs->unbalanced_handles(), "");
    }

    std::unique_ptr<fake_file_system> fs;
    EFI_HANDLE device = nullptr;
    // Only the device handle and the load options are filled in; the other fields stay zero.
    EFI_LOADED_IMAGE_PROTOCOL image;
    std::vector<CHAR16> options;
    uint32_t buffer = UNTOUCHED;
    uint32_t size = UNTOUCHED;
};

// ---- names ------------------------------------------------------------------

struct name_case {
    const char* label;
    std::u16string options;
    std::vector<std::u16string> opened;
};

// The longest name taken in one piece. It must stay above name_cases, whose initializer uses it:
// objects in one source file are initialized in order of definition.
const std::u16string LONG_NAME(255, u'n');

// Strings with a NUL inside carry an explicit length, as the constructor would otherwise stop at
// the NUL: x, NUL and "dtb=n.dtb" make 11 units. Two rows look alike but differ: "dtb= dtb=z"
// opens an empty name for its first key, because a unit follows the key, while "dtb=" as the last
// thing in the options opens nothing. In the long row the name ends after 255 units without a
// separator, and the next key is found right behind it.
const name_case name_cases[] = {
    {"slashes become backslashes", u"dtb=/dtbs/board.dtb", {u"dtbs\\board.dtb"}},
    {"leading separators are skipped", u"dtb=\\\\a", {u"a"}},
    {"two keys", u"dtb=a.dtb dtb=b.dtb", {u"a.dtb", u"b.dtb"}},
    {"key inside a longer word", u"mydtb=x.dtb", {u"x.dtb"}},
    {"quotes belong to the name", u"\"dtb=q.dtb\"", {u"q.dtb\""}},
    {"key after a line feed", u"root=x\ndtb=l.dtb", {u"l.dtb"}},
    {"key after a NUL", std::u16string(u"x\0dtb=n.dtb", 11), {u"n.dtb"}},
    {"line feed and NUL end a name", std::u16string(u"dtb=a\nb dtb=c\0d", 15), {u"a", u"c"}},
    {"tabs belong to the name", u"dtb=a\tb", {u"a\tb"}},
    {"only separators: empty name", u"dtb=//", {u""}},
    {"key then space: empty name", u"dtb= dtb=z", {u"", u"z"}},
    {"a key inside a name is part of it", u"dtb=dtb=x", {u"dtb=x"}},
    {"255 units, then the search resumes", u"dtb=" + LONG_NAME + u"dtb=z", {LONG_NAME, u"z"}},
    {"the key is case-sensitive", u"DTB=a Dtb=b", {}},
    {"key at the very end", u"console=ttyS0 dtb=", {}},
};

TEST_F(CommandLineFilesTest, NameRules) {
    for (const name_case& entry : name_cases) {
        SCOPED_TRACE(entry.label);
        // Only the record of opens is cleared; files added for earlier rows stay in the file
        // system.
        fs->opens.clear();
        // Every name opens an empty file, so the names alone are seen.
        for (const std::u16string& name : entry.opened) {
            fs->add_file(name, {});
        }
        EXPECT_EQ(load(entry.options), EFI_SUCCESS);
        EXPECT_EQ(opened_names(), entry.opened);
        for (const fake_open_call& call : fs->opens) {
            EXPECT_EQ(call.mode, EFI_FILE_MODE_READ);
            EXPECT_EQ(call.attributes, 0u);
        }
        // Success with no bytes writes 0 to both outputs instead of leaving them as they were, and
        // no pages are claimed for it.
        EXPECT_EQ(buffer, 0u);
        EXPECT_EQ(size, 0u);
    }
    expect_all_given_back();
}

TEST_F(CommandLineFilesTest, WithoutAKeyTheDeviceIsNotAskedForAFileSystem) {
    // The last text has the letters of the key but no equals sign, so it is not a key.
    const std::u16string no_key[] = {u"", u"console=ttyS0 root=/dev/vda", u"dtb"};
    for (const std::u16string& text : no_key) {
        EXPECT_EQ(load(text), EFI_SUCCESS);
        EXPECT_EQ(buffer, 0u);
        EXPECT_EQ(size, 0u);
    }
    // Null options with a size: nothing to read.
    image.LoadOptions = nullptr;
    image.LoadOptionsSize = 64;
    EXPECT_EQ(load_as_set(), EFI_SUCCESS);
    EXPECT_EQ(size, 0u);

    // The counts cover all four loads above, so none of them touched the device.
    EXPECT_EQ(firmware->count_calls(fake_service::HandleProtocol), 0u);
    EXPECT_EQ(fs->count(fake_file_operation::OpenVolume), 0u);
}

TEST_F(CommandLineFilesTest, OddOptionSizeDropsTheLastByte) {
    fs->add_file(u"a", {7});
    set_options(u"dtb=ab");
    image.LoadOptionsSize = 11;  // "dtb=a" and half of "b"
    // load would set the size back to 12 bytes. With 11, five whole units remain; had the half
    // unit been read, the name would be "ab", which does not exist.
    EXPECT_EQ(load_as_set(), EFI_SUCCESS);
    EXPECT_EQ(opened_names(), std::vector<std::u16string>{u"a"});
}

// ---- contents and growth ------------------------------------------------------

TEST_F(CommandLineFilesTest, FilesFollowEachOtherInOneBuffer) {
    const auto a = patterned_bytes(100, 1);
    const auto b = patterned_bytes(100, 50);
    fs->add_file(u"a.dtb", a);
    fs->add_file(u"b.dtb", b);

    ASSERT_EQ(load(u"dtb=a.dtb dtb=b.dtb"), EFI_SUCCESS);
    // 100 + 100 with no padding: the second file starts at the byte after the first, not on a page
    // or other boundary.
    EXPECT_EQ(size, 200u);
    EXPECT_EQ(buffer % EFI_PAGE_SIZE, 0u);
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(loaded_bytes(), expected);

    // Both fit in one page: the second is read in place.
    EXPECT_EQ(firmware->count_calls(fake_service::AllocatePages), 1u);
    EXPECT_EQ(firmware->count_calls(fake_service::FreePages), 0u);
    // The caller owns the pages; nothing else stays open.
    const auto live = firmware->live_allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, buffer);
    EXPECT_EQ(live[0].bytes, EFI_PAGE_SIZE);
    EXPECT_EQ(live[0].type, EfiLoaderData);
    EXPECT_EQ(fs->unbalanced_handles(), "");
    // The volume is opened once and serves both files.
    EXPECT_EQ(fs->volumes_opened(), 1u);
    for (UINTN info_size : fs->info_sizes) {
        EXPECT_EQ(info_size, 592u);
    }
    EXPECT_EQ(console(), "");
}

TEST_F(CommandLineFilesTest, GrowingCopiesTheFilesLoadedAndReleasesTheOldPages) {
    // 4096 fills one page exactly; 5000 more need two further pages; 3000
    // more still fit; 200 more need a fourth page.
    const std::vector<std::vector<uint8_t>> files = {
        patterned_bytes(4096, 3), patterned_bytes(5000, 9), patterned_bytes(3000, 17),
        patterned_bytes(200, 33)};
    std::u16string text;
    std::vector<uint8_t> expected;
    for (size_t index = 0; index < files.size(); ++index) {
        // One digit after the "f" gives a distinct name for up to ten files.
        const std::u16string name = u"f" + std::u16string(1, u'0' + index);
        fs->add_file(name, files[index]);
        // The space ends the name, so the next key is not taken as part of it.
        text += u"dtb=" + name + u" ";
        expected.insert(expected.end(), files[index].begin(), files[index].end());
    }

    ASSERT_EQ(load(text), EFI_SUCCESS);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(loaded_bytes(), expected);

    // The running totals are 4096, 9096, 12096 and 12296 bytes. They need 1, 3, 3 and 4 pages of
    // 4096, so the third file fits in the 12288 bytes already held and makes no claim. Each claim
    // covers the whole total, not just the new file, since the files must stay contiguous. args[2]
    // is the page count passed to AllocatePages.
    const auto claims = calls_of(fake_service::AllocatePages);
    ASSERT_EQ(claims.size(), 3u);
    EXPECT_EQ(claims[0].args[2], 1u);
    EXPECT_EQ(claims[1].args[2], 3u);
    EXPECT_EQ(claims[2].args[2], 4u);
    // Each old buffer is released whole, by its own page count.
    const auto releases = calls_of(fake_service::FreePages);
    // args[1] is the page count passed to FreePages. The one-page and three-page buffers go back;
    // the four-page one belongs to the caller.
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0].args[1], 1u);
    EXPECT_EQ(releases[1].args[1], 3u);
    for (const fake_call& release : releases) {
        EXPECT_EQ(release.status, EFI_SUCCESS);
    }
    const auto live = firmware->live_allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, buffer);
    EXPECT_EQ(live[0].bytes, 4u * EFI_PAGE_SIZE);
}

TEST_F(CommandLineFilesTest, EmptyFilesAddNothing) {
    fs->add_file(u"empty", {});
    fs->add_file(u"b", patterned_bytes(10, 5));
    // The total is still 0 after the first file, so the only claim comes with "b"; the last file
    // adds nothing to a buffer that already exists.
    ASSERT_EQ(load(u"dtb=empty dtb=b dtb=empty"), EFI_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(loaded_bytes(), patterned_bytes(10, 5));
    EXPECT_EQ(firmware->count_calls(fake_service::AllocatePages), 1u);
    EXPECT_EQ(fs->unbalanced_handles(), "");
}

TEST_F(CommandLineFilesTest, ReadsUntilTheWholeFileIsThere) {
    fs->read_chunk = 7;
    fs->add_file(u"a", patterned_bytes(100, 2));
    ASSERT_EQ(load(u"dtb=a"), EFI_SUCCESS);
    EXPECT_EQ(loaded_bytes(), patterned_bytes(100, 2));
    // 100 bytes in pieces of 7 take 14 full reads and one of 2 bytes. There is no further read to
    // look for the end of the file.
    EXPECT_EQ(fs->count(fake_file_operation::Read), 15u);
}

TEST_F(CommandLineFilesTest, OnlyTheLowWordOfTheFileSizeCounts) {
    fs->add_file(u"a", patterned_bytes(16, 4));
    fs->files[u"a"].has_reported_size = true;
    // The low 32 bits are 0x10, the 16 bytes the file really holds. Using the full value would
    // mean asking for more than 4 GiB.
    fs->files[u"a"].reported_size = 0x100000010ULL;
    ASSERT_EQ(load(u"dtb=a"), EFI_SUCCESS);
    EXPECT_EQ(size, 16u);
}

// ---- address limits -------------------------------------------------------------

TEST_F(CommandLineFilesTest, SoftLimitFirstThenHardLimitWhenOutOfResources) {
    fs->add_file(u"a", patterned_bytes(10, 1));
    // Both limits lie above the start of the fake memory, with soft below hard, the arrangement in
    // which a second attempt is possible.
    const uint32_t soft = FAKE_MEMORY_BASE + 0x100000;
    const uint32_t hard = FAKE_MEMORY_BASE + 0x800000;

    // Room below the soft limit: one claim there.
    ASSERT_EQ(load(u"dtb=a", soft, hard), EFI_SUCCESS);
    auto claims = calls_of(fake_service::AllocatePages);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].args[0], static_cast<uint64_t>(AllocateMaxAddress));
    // AllocateMaxAddress takes the highest address the pages may reach, itself included, so an
    // exclusive limit is passed as limit - 1.
    EXPECT_EQ(claims[0].args[3], soft - 1);
    EXPECT_LT(buffer, soft);
    // The next load overwrites buffer, after which nothing would name these pages any more.
    release_pages(size, buffer);

    // No room there: once more below the hard limit.
    firmware->fail_call(fake_service::AllocatePages, 2, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(load(u"dtb=a", soft, hard), EFI_SUCCESS);
    claims = calls_of(fake_service::AllocatePages);
    // One claim from the first load, then the refused one and its repeat below the hard limit. The
    // refusal prints nothing, because the load as a whole succeeds.
    ASSERT_EQ(claims.size(), 3u);
    EXPECT_EQ(claims[2].args[3], hard - 1);
    EXPECT_LT(buffer, hard);
    EXPECT_EQ(console(), "");
}

TEST_F(CommandLineFilesTest, OnlyOutOfResourcesBelowTheSoftLimitTriesTheHardLimit) {
    fs->add_file(u"a", patterned_bytes(10, 1));
    // The limits would allow a second attempt, so the single claim shows that the status decides.
    // The firmware's status is handed on unchanged.
    firmware->fail_call(fake_service::AllocatePages, 1, EFI_NOT_FOUND);
    EXPECT_EQ(load(u"dtb=a", FAKE_MEMORY_BASE + 0x100000, FAKE_MEMORY_BASE + 0x800000),
              EFI_NOT_FOUND);
    EXPECT_EQ(firmware->count_calls(fake_service::AllocatePages), 1u);
    EXPECT_EQ(buffer, UNTOUCHED);
    expect_all_given_back();
}

TEST_F(CommandLineFilesTest, SoftLimitNotBelowHardLimitClaimsOnceBelowTheHardLimit) {
    fs->add_file(u"a", patterned_bytes(10, 1));
    const uint32_t hard = FAKE_MEMORY_BASE + 0x800000;
    firmware->fail_call(fake_service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
    // With equal limits a second attempt would repeat the same request, so even
    // EFI_OUT_OF_RESOURCES ends the load at once.
    EXPECT_EQ(load(u"dtb=a", hard, hard), EFI_OUT_OF_RESOURCES);
    const auto claims = calls_of(fake_service::AllocatePages);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].args[3], hard - 1);
}

// ---- failures -------------------------------------------------------------------

TEST_F(CommandLineFilesTest, NullOutPointersAreRefusedBeforeAnything) {
    // The options do hold a key, so a load that started work before checking its pointers would
    // show up in the logs.
    set_options(u"dtb=a");
    uint32_t value = UNTOUCHED;
    EXPECT_EQ(load_files_from_command_line(&image, DTB_KEY, DTB_KEY_SIZE, NO_LIMIT, NO_LIMIT,
                                           nullptr, &value),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_files_from_command_line(&image, DTB_KEY, DTB_KEY_SIZE, NO_LIMIT, NO_LIMIT,
                                           &value, nullptr),
              EFI_INVALID_PARAMETER);
    // The pointer that was valid is not written either.
    EXPECT_EQ(value, UNTOUCHED);
    EXPECT_TRUE(firmware->calls().empty());
    EXPECT_TRUE(fs->opens.empty());
}

TEST_F(CommandLineFilesTest, DeviceWithoutAFileSystem) {
    // A handle that never got the file system protocol, unlike the one from SetUp.
    image.DeviceHandle = firmware->add_handle();
    EXPECT_EQ(load(u"dtb=a"), EFI_UNSUPPORTED);
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to handle fs_proto\n");
    EXPECT_EQ(buffer, UNTOUCHED);
    EXPECT_EQ(size, UNTOUCHED);
}

// Where a fault is injected in a run that loads a file of one page and then
// a file that makes the buffer grow.
enum class fault_target { firmware, file_system };

// Only the member that belongs to target is used: service for the firmware, operation for the file
// system. The other one is a filler.
struct fault_case {
    const char* label;
    fault_target target;
    fake_service service;
    fake_file_operation operation;
    unsigned nth;
    EFI_STATUS status;
    const char* message;
};

// Rows follow the order of a load: protocol, volume, then Open, GetInfo, claim and Read for each
// file. The statuses vary so that one replaced by a fixed value on the way out would be noticed. A
// refused claim fails the load directly because the limits are equal.
const fault_case fault_cases[] = {
    {"HandleProtocol", fault_target::firmware, fake_service::HandleProtocol,
     fake_file_operation::Open, 1, EFI_DEVICE_ERROR, "ERROR: Failed to handle fs_proto\n"},
    {"OpenVolume", fault_target::file_system, fake_service::any, fake_file_operation::OpenVolume,
     1, EFI_MEDIA_CHANGED, "ERROR: Failed to open volume\n"},
    {"first Open", fault_target::file_system, fake_service::any, fake_file_operation::Open, 1,
     EFI_ACCESS_DENIED, "ERROR: Failed to open file: one.dtb\n"},
    {"first GetInfo", fault_target::file_system, fake_service::any, fake_file_operation::GetInfo,
     1, EFI_DEVICE_ERROR, "ERROR: Failed to get file info\n"},
    {"first claim", fault_target::firmware, fake_service::AllocatePages,
     fake_file_operation::Open, 1, EFI_OUT_OF_RESOURCES,
     "ERROR: Failed to allocate memory for files\n"},
    {"first Read", fault_target::file_system, fake_service::any, fake_file_operation::Read, 1,
     EFI_DEVICE_ERROR, "ERROR: Failed to read file\n"},
    {"second Open", fault_target::file_system, fake_service::any, fake_file_operation::Open, 2,
     EFI_NOT_FOUND, "ERROR: Failed to open file: dir\\two.dtb\n"},
    {"second GetInfo", fault_target::file_system, fake_service::any,
     fake_file_operation::GetInfo, 2, EFI_VOLUME_CORRUPTED, "ERROR: Failed to get file info\n"},
    {"second claim", fault_target::firmware, fake_service::AllocatePages,
     fake_file_operation::Open, 2, EFI_OUT_OF_RESOURCES,
     "ERROR: Failed to allocate memory for files\n"},
    {"second Read", fault_target::file_system, fake_service::any, fake_file_operation::Read, 2,
     EFI_NO_MEDIA, "ERROR: Failed to read file\n"},
};

TEST_F(CommandLineFilesTest, EveryFailureGivesEverythingBack) {
    for (const fault_case& entry : fault_cases) {
        SCOPED_TRACE(entry.label);
        // New fakes for each row: nth counts from 1 again, and neither an earlier fault nor its
        // console text carries over.
        TearDown();
        SetUp();
        // 4096 bytes fill the first page exactly, so the 300 of the second file force a second
        // claim. By then there are pages to give back as well as open handles.
        fs->add_file(u"one.dtb", patterned_bytes(4096, 1));
        fs->add_file(u"dir\\two.dtb", patterned_bytes(300, 2));
        if (entry.target == fault_target::firmware) {
            firmware->fail_call(entry.service, entry.nth, entry.status);
        } else {
            fs->fail(entry.operation, entry.nth, entry.status);
        }

        // The slash in the option becomes a backslash before Open, and the message for the second
        // Open shows the converted name.
        EXPECT_EQ(load(u"dtb=one.dtb dtb=dir/two.dtb"), entry.status);
        EXPECT_EQ(buffer, UNTOUCHED);
        EXPECT_EQ(size, UNTOUCHED);
        EXPECT_EQ(console(), std::string("EFI stub: ") + entry.message);
        expect_all_given_back();
    }
}

TEST_F(CommandLineFilesTest, UnknownNameFailsWithOpensStatusAndReleasesEarlierFiles) {
    fs->add_file(u"a", patterned_bytes(100, 1));
    EXPECT_EQ(load(u"dtb=a dtb=missing.dtb"), EFI_NOT_FOUND);
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to open file: missing.dtb\n");
    // The one page claimed for "a" is released when the second name cannot be opened.
    EXPECT_EQ(firmware->count_calls(fake_service::FreePages), 1u);
    expect_all_given_back();
}

// A Read that succeeds without progress would spin for ever; one that
// reports more than asked for would run the count of missing bytes below 0.
TEST_F(CommandLineFilesTest, ReadWithoutProgressOrBeyondTheRequestIsAReadFailure) {
    fs->add_file(u"short", patterned_bytes(10, 1));
    fs->files[u"short"].has_reported_size = true;
    // The file holds 10 bytes but claims 20: the first Read brings 10, the second succeeds with 0.
    // As no call failed, the loader has to supply a status of its own, EFI_LOAD_ERROR.
    fs->files[u"short"].reported_size = 20;
    EXPECT_EQ(load(u"dtb=short"), EFI_LOAD_ERROR);
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to read file\n");
    EXPECT_EQ(buffer, UNTOUCHED);
    expect_all_given_back();

    // Both halves expect the same message, so the first one must be gone before the second is
    // checked.
    firmware->clear_console();
    fs->over_deliver = 1;
    fs->add_file(u"long", patterned_bytes(10, 1));
    EXPECT_EQ(load(u"dtb=long"), EFI_LOAD_ERROR);
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to read file\n");
    EXPECT_EQ(fs->count(fake_file_operation::Read), 3u);  // two for "short", one here
    expect_all_given_back();
}

// Totals whose page rounding does not fit in 32 bits are refused before any
// claim: rounded in 32 bits they would claim no page and read to address 0.
TEST_F(CommandLineFilesTest, TotalsBeyondThirtyTwoBitPagesAreAnAllocationFailure) {
    // Rounding up adds 0xfff: 0xfffff001 becomes 0x100000000, which is 0 in 32 bits. 16 +
    // 0xfffffff8 is 0x100000008 and would wrap to 8, seeming to fit in the page already held. 4096
    // + 0xffffe001 is 0xfffff001 again, one byte past the largest total that still rounds within
    // 32 bits, 0xfffff000.
    struct {
        const char* label;
        std::vector<uint64_t> sizes;
        unsigned claims;  // for the files before the one refused
    } cases[] = {
        {"one file of 0xfffff001 bytes", {0xfffff001ULL}, 0},
        {"one file of 0xffffffff bytes", {0xffffffffULL}, 0},
        {"a sum that wraps past 32 bits", {16, 0xfffffff8ULL}, 1},
        {"a sum just beyond the last page", {4096, 0xffffe001ULL}, 1},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        TearDown();
        SetUp();
        std::u16string text;
        for (size_t index = 0; index < entry.sizes.size(); ++index) {
            const std::u16string name(1, u'a' + index);
            // Sixteen real bytes are enough for a file of any reported size, because the refusal
            // comes before its contents are read.
            fs->add_file(name, patterned_bytes(16, 1));
            fs->files[name].has_reported_size = true;
            fs->files[name].reported_size = entry.sizes[index];
            text += u"dtb=" + name + u" ";
        }
        // In the two-file rows "a" has to load properly, so it gets as many real bytes as its size
        // says and reports them itself. That accounts for the one claim expected there.
        if (entry.sizes.size() > 1) {
            fs->files[u"a"].has_reported_size = false;
            fs->files[u"a"].bytes = patterned_bytes(entry.sizes[0], 1);
        }

        // The status is the loader's own; no claim was refused by the firmware, as the count of
        // claims below confirms.
        EXPECT_EQ(load(text), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(console(), "EFI stub: ERROR: Failed to allocate memory for files\n");
        EXPECT_EQ(firmware->count_calls(fake_service::AllocatePages), entry.claims);
        EXPECT_EQ(buffer, UNTOUCHED);
        expect_all_given_back();
    }
}

}  // namespace
