// Applying command lines: which globals each line sets, in which order
// options override each other, and the parser's pool copy.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_options.h"
#include "firmware_fixture.h"
#include "framebuffer_option.h"
#include "option_globals.h"
#include "stub_globals.h"

namespace {

// The state each line starts from: the image-load values, except that the
// two globals which no option can change away from their load value start
// at the other value, so that their options show.
option_state start_state() {
    option_state state = image_load_state();
    state.no_randomize = 0;
    state.efi_option_flag = 1;
    return state;
}

struct line_case {
    const char* line;
    // Fields of option_state in their order: log_threshold, no_randomize,
    // skip_initrd, no_chunking, keep_physical_map, stop_pci_dma,
    // efi_option_flag, request_kind.
    option_state expected;
};

// clang-format off
const line_case LINE_CASES[] = {
    {"",                                  {7, 0, 0, 0, 0, 0, 1, 0}},
    {"   \t ",                            {7, 0, 0, 0, 0, 0, 1, 0}},
    {"nokaslr",                           {7, 1, 0, 0, 0, 0, 1, 0}},
    {"quiet",                             {4, 0, 0, 0, 0, 0, 1, 0}},
    {"noinitrd",                          {7, 0, 1, 0, 0, 0, 1, 0}},
    {"  quiet\tnoinitrd\r\nnokaslr  ",    {4, 1, 1, 0, 0, 0, 1, 0}},
    {"quiet=0 nokaslr=no noinitrd=",      {4, 1, 1, 0, 0, 0, 1, 0}},
    {"Quiet noinitrdx xquiet nokaslr_",   {7, 0, 0, 0, 0, 0, 1, 0}},

    // "efi" items.
    {"efi=novamap,debug",                 {10, 0, 0, 0, 1, 0, 0, 0}},
    {"efi=novamap,debug efi=nochunk",     {10, 0, 0, 1, 0, 0, 0, 0}},
    {"efi=disable_early_pci_dma",         {7, 0, 0, 0, 0, 1, 0, 0}},
    {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 0, 0}},
    {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 0, 0}},
    {"efi=disable_early_pci_dma efi=nochunk", {7, 0, 0, 1, 0, 1, 0, 0}},
    {"efi=no_disable_early_pci_dma",      {7, 0, 0, 0, 0, 0, 0, 0}},
    {"efi=debugx,xdebug,novamapx,nochun", {7, 0, 0, 0, 0, 0, 0, 0}},
    {"efi=,debug,",                       {10, 0, 0, 0, 0, 0, 0, 0}},
    {"efi",                               {7, 0, 0, 0, 0, 0, 1, 0}},
    {"EFI=debug",                         {7, 0, 0, 0, 0, 0, 1, 0}},
    {"efi=Debug",                         {7, 0, 0, 0, 0, 0, 0, 0}},
    {"efi=",                              {7, 0, 0, 0, 0, 0, 0, 0}},

    // Order: a later option overrides an earlier one.
    {"quiet efi=debug",                   {10, 0, 0, 0, 0, 0, 0, 0}},
    {"efi=debug quiet",                   {4, 0, 0, 0, 0, 0, 0, 0}},
    {"efi=novamap efi=debug",             {10, 0, 0, 0, 0, 0, 0, 0}},

    // The end of the options.
    {"-- quiet",                          {7, 0, 0, 0, 0, 0, 1, 0}},
    {"--=1 quiet",                        {4, 0, 0, 0, 0, 0, 1, 0}},
    {"noinitrd -- quiet nokaslr",         {7, 0, 1, 0, 0, 0, 1, 0}},
    {"\"--\" quiet",                      {7, 0, 0, 0, 0, 0, 1, 0}},

    // Quotes.
    {"efi=\"debug\"",                     {10, 0, 0, 0, 0, 0, 0, 0}},
    {"\"quiet\"",                         {4, 0, 0, 0, 0, 0, 1, 0}},
    {"x=\"a quiet\" noinitrd",            {7, 0, 1, 0, 0, 0, 1, 0}},
    {"x=\"a quiet noinitrd",              {7, 0, 0, 0, 0, 0, 1, 0}},
    {"p\"q quiet\"s",                     {7, 0, 0, 0, 0, 0, 1, 0}},
    {"\"efi=debug\"",                     {10, 0, 0, 0, 0, 0, 0, 0}},
    {"\" quiet",                          {7, 0, 0, 0, 0, 0, 1, 0}},
    {"\"",                                {7, 0, 0, 0, 0, 0, 1, 0}},

    // "=" at the first position is part of the name.
    {"=quiet",                            {7, 0, 0, 0, 0, 0, 1, 0}},
    {"=efi=debug",                        {7, 0, 0, 0, 0, 0, 1, 0}},

    // The byte 0xa0 is white space, also inside a UTF-8 character.
    {"\xc3\xa0quiet",                     {4, 0, 0, 0, 0, 0, 1, 0}},
    {"nokaslr\xc2\xa0quiet",              {4, 0, 0, 0, 0, 0, 1, 0}},
    {"quiet\xe2\x80\x83noinitrd",         {7, 0, 0, 0, 0, 0, 1, 0}},

    // "video": only "efifb:" values reach the graphics option.
    {"video=efifb:list",                  {7, 0, 0, 0, 0, 0, 1, REQUEST_LIST_MODES}},
    {"video=efifb:list video=efifb:auto", {7, 0, 0, 0, 0, 0, 1, REQUEST_LARGEST}},
    {"video=efifb:list video=vga",        {7, 0, 0, 0, 0, 0, 1, REQUEST_LIST_MODES}},
    {"video=vga",                         {7, 0, 0, 0, 0, 0, 1, 0}},
    {"video",                             {7, 0, 0, 0, 0, 0, 1, 0}},
    {"video=efifb",                       {7, 0, 0, 0, 0, 0, 1, 0}},
    {"video=EFIFB:list",                  {7, 0, 0, 0, 0, 0, 1, 0}},
    {"video=\"efifb:list\"",              {7, 0, 0, 0, 0, 0, 1, REQUEST_LIST_MODES}},
};
// clang-format on

class apply_boot_options_test : public firmware_fixture {};

TEST_F(apply_boot_options_test, each_line_sets_its_globals) {
    for (const line_case& test : LINE_CASES) {
        SCOPED_TRACE(std::string("line: ") + test.line);
        write_option_state(start_state());
        const std::string line = test.line;

        EXPECT_EQ(apply_boot_options(line.c_str()), EFI_SUCCESS);

        EXPECT_EQ(read_option_state(), test.expected);
        EXPECT_EQ(line, test.line) << "the command line itself must stay unchanged";
    }
}

TEST_F(apply_boot_options_test, image_load_values) {
    const option_state expected{7, 1, 0, 0, 0, 0, 0, REQUEST_KEEP_MODE};
    EXPECT_EQ(image_load_state(), expected);
    EXPECT_EQ(efi_option_flag_is_clear(), 1);
}

TEST_F(apply_boot_options_test, works_on_a_pool_copy_that_it_frees) {
    const std::string line = "  quiet efi=debug \"x=a b\" --";

    EXPECT_EQ(apply_boot_options(line.c_str()), EFI_SUCCESS);

    ASSERT_EQ(pool.allocations.size(), 1u);
    EXPECT_EQ(pool.allocations[0].type, EfiLoaderData);
    EXPECT_EQ(pool.allocations[0].size, line.size() + 1);
    EXPECT_TRUE(pool.allocations[0].freed);
    EXPECT_TRUE(pool_guards_intact(pool));
    EXPECT_EQ(log_threshold, 10);
}

TEST_F(apply_boot_options_test, looks_at_the_first_1023_bytes_only) {
    // 1020 bytes, a space and "quiet": the copy ends inside the word, at
    // "qu", which is no option.
    const std::string cut_short = std::string(1020, 'a') + " quiet";
    EXPECT_EQ(apply_boot_options(cut_short.c_str()), EFI_SUCCESS);
    EXPECT_EQ(log_threshold, 7);

    // Here the copy ends right behind "quiet", so that the word is "quiet"
    // although the line goes on with more letters.
    const std::string cut_after_word = std::string(1017, 'a') + " quiet" + std::string(3000, 'b');
    EXPECT_EQ(apply_boot_options(cut_after_word.c_str()), EFI_SUCCESS);
    EXPECT_EQ(log_threshold, 4);

    ASSERT_EQ(pool.allocations.size(), 2u);
    for (const pool_allocation& copy : pool.allocations) {
        EXPECT_EQ(copy.size, 1024u);
        EXPECT_TRUE(copy.freed);
    }
}

TEST_F(apply_boot_options_test, null_line_is_empty) {
    EXPECT_EQ(apply_boot_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(pool.allocate_calls, 0u);
    EXPECT_EQ(read_option_state(), image_load_state());
}

TEST_F(apply_boot_options_test, failed_allocation_applies_nothing) {
    pool.failing_call = 1;
    pool.failure_status = EFI_OUT_OF_RESOURCES;

    EXPECT_EQ(apply_boot_options("quiet noinitrd efi=novamap video=efifb:list"),
              EFI_OUT_OF_RESOURCES);

    EXPECT_EQ(read_option_state(), image_load_state());
    EXPECT_TRUE(pool.allocations.empty());
    EXPECT_TRUE(all_output(console).empty());
}

TEST_F(apply_boot_options_test, efi_option_flag_is_cleared_by_an_efi_value) {
    efi_option_flag = 1;
    EXPECT_EQ(efi_option_flag_is_clear(), 0);
    EXPECT_EQ(apply_boot_options("efi=anything"), EFI_SUCCESS);
    EXPECT_EQ(efi_option_flag_is_clear(), 1);
}

}  // namespace
