// The CPU table as linked into the image, walked with the dispatch's rule:
// a row matches when (midr_value XOR MIDR) AND midr_mask is 0, and the first
// match wins.  Each operation word must be a plain return or a branch to the
// routine the processor needs.
#include "elf_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ROW_BYTES = 20;
constexpr uint32_t RETURN_TO_LR = 0xe1a0f00e;  // mov pc, lr
const char* const NONE = "none";

struct table_row {
    uint32_t value;
    uint32_t mask;
    std::string ops[3];  // enable, disable, clean: routine name or "none"
};

// What an operation word does: "none" for a return, the routine's name for
// a branch, or a description of anything else (which no row may hold).
std::string decode_operation(const elf_image& image, uint32_t address, uint32_t word)
{
    if (word == RETURN_TO_LR)
        return NONE;
    if ((word & 0xff000000) == 0xea000000) {
        int32_t offset = int32_t(word << 8) >> 6;  // sign-extended imm24 * 4
        uint32_t target = address + 8 + uint32_t(offset);
        std::string name = symbol_at(image, target);
        return name.empty() ? "branch to unnamed " + std::to_string(target) : name;
    }
    return "unexpected instruction " + std::to_string(word);
}

class CpuOpTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        auto loaded = load_elf_image(IMAGE_ELF, &error);
        ASSERT_TRUE(loaded) << error;
        auto start = loaded->symbols.find("cpu_op_table");
        auto end = loaded->symbols.find("cpu_op_table_end");
        ASSERT_NE(start, loaded->symbols.end());
        ASSERT_NE(end, loaded->symbols.end());
        ASSERT_GT(end->second, start->second);
        ASSERT_EQ((end->second - start->second) % ROW_BYTES, 0u);
        rows_ = new std::vector<table_row>;
        for (uint32_t at = start->second; at < end->second; at += ROW_BYTES) {
            table_row row;
            uint32_t words[5];
            for (uint32_t i = 0; i < 5; ++i) {
                auto w = word_at(*loaded, at + 4 * i);
                ASSERT_TRUE(w) << "no bytes at " << at + 4 * i;
                words[i] = *w;
            }
            row.value = words[0];
            row.mask = words[1];
            for (uint32_t i = 0; i < 3; ++i)
                row.ops[i] = decode_operation(*loaded, at + 8 + 4 * i, words[2 + i]);
            rows_->push_back(row);
        }
    }
    static void TearDownTestSuite()
    {
        delete rows_;
        rows_ = nullptr;
    }

    // 1-based number of the first matching row, 0 if none matches (the walk
    // in the image would then run off the table's end).
    static size_t matching_row(uint32_t midr)
    {
        for (size_t i = 0; i < rows_->size(); ++i)
            if ((((*rows_)[i].value ^ midr) & (*rows_)[i].mask) == 0)
                return i + 1;
        return 0;
    }

    static std::vector<table_row>* rows_;
};

std::vector<table_row>* CpuOpTable::rows_ = nullptr;

struct midr_case {
    const char* what;
    uint32_t midr;
    size_t row;
    const char* enable;
    const char* disable;
    const char* clean;
};

const midr_case MIDR_CASES[] = {
    // The processors QEMU boots (MIDRs as QEMU reports them).
    {"ARM926EJ-S (versatilepb)", 0x41069265, 6, "mmu_v4_enable", "mmu_v4_disable", "clean_v5tej"},
    {"ARM1026EJ-S (integratorcp)", 0x4106a262, 16, "mmu_v4_enable", "mmu_v4_disable", "clean_v5tej"},
    {"ARM1136 r1 (realview-eb)", 0x4117b363, 17, "mmu_v6_enable", "mmu_v4_disable", "clean_v6"},
    {"ARM1136 r0 (n800)", 0x4107b362, 17, "mmu_v6_enable", "mmu_v4_disable", "clean_v6"},
    {"ARM1176 (realview-eb)", 0x410fb767, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
    {"ARM11MPCore (realview-eb-mpcore)", 0x410fb022, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
    {"Cortex-A8", 0x410fc080, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
    {"Cortex-A9", 0x410fc090, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
    {"Cortex-A15", 0x414fc0f0, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
    {"Cortex-A7", 0x410fc075, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
    {"SA-1110 (collie)", 0x6901b119, 9, "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"PXA270 c5 (mainstone)", 0x69054117, 15, "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"PXA270 c0 (akita)", 0x69054114, 15, "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"PXA255 (tosa)", 0x69052d00, 15, "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"TI925T (cheetah)", 0x54029252, 14, "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"ARM946 (canon-a1100)", 0x41059461, 5, "mpu_v4_enable", "mpu_v4_disable", "clean_mpu_v4"},

    // Overlaps that the row order settles.
    {"Variant 8, Architecture 0, PartNum 0x720: row 3 before row 7", 0x41807203, 3,
     "mmu_v4_enable", "mmu_v4_disable", NONE},
    {"Variant 0, Architecture 7, PartNum 0x710: row 2 before row 7", 0x41077100, 2, NONE, NONE, NONE},
    {"Variant 0, Architecture 7, PartNum 0xb00: past rows 1-16", 0x4107b000, 17,
     "mmu_v6_enable", "mmu_v4_disable", "clean_v6"},
    {"ARM7TDMI (PartNum 0x770, outside rows 2-4)", 0x41007700, 7, NONE, NONE, NONE},
    {"PartNum 0x720 with Variant 0: not row 3", 0x41007200, 7, NONE, NONE, NONE},
    {"Architecture 0, PartNum 0xa00: only the catch-all", 0x4100a000, 19, NONE, NONE, NONE},
    {"Architecture 0, PartNum 0xaff: only the catch-all", 0x4100aff0, 19, NONE, NONE, NONE},
    {"implementer 0x56 PartNum 0x69x: row 10 before row 15", 0x56056901, 10,
     "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"implementer 0x56 Variant 1 PartNum 0x8xx: row 11 before row 15", 0x56158131, 11,
     "mmu_v4_enable", "mmu_v4_disable", "clean_v5tej"},
    {"implementer 0x56 Variant 2, Architecture 5: row 12 before row 15", 0x56251311, 12,
     "mmu_v4_enable", "mmu_v4_disable", "clean_v5tej"},
    {"implementer 0x56 Architecture 6: row 16", 0x56065311, 16,
     "mmu_v4_enable", "mmu_v4_disable", "clean_v5tej"},

    // One processor for each remaining row, and the bits the masks must ignore.
    {"ARM610 (PartNum 0x061)", 0x41560610, 1, NONE, NONE, NONE},
    {"ARM740T", 0x41807402, 4, "mpu_v3_enable", "mpu_v3_disable", "clean_v3"},
    {"ARM940T", 0x41129400, 5, "mpu_v4_enable", "mpu_v4_disable", "clean_mpu_v4"},
    {"ARM926 with another variant and revision", 0x41569260, 6,
     "mmu_v4_enable", "mmu_v4_disable", "clean_v5tej"},
    {"SA-110 (PartNum 0xa10)", 0x4401a102, 8, "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"SA-1100 class PartNum 0xa11", 0x4401a11f, 8, "mmu_v4_enable", "mmu_v4_disable", "clean_v4"},
    {"implementer 0x44 PartNum 0xa12: not row 8", 0x4401a120, 19, NONE, NONE, NONE},
    {"FA526 (Revision bit 0 set)", 0x66015261, 13, "mmu_part526_enable", "mmu_v4_disable", "clean_part526"},
    {"FA526 with Revision bit 0 clear: not row 13", 0x66015260, 19, NONE, NONE, NONE},
    {"FA526 class with Architecture 3", 0x66035263, 13,
     "mmu_part526_enable", "mmu_v4_disable", "clean_part526"},
    {"another ARMv7 implementer", 0x510f06f0, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
    {"MIDR 0", 0x00000000, 19, NONE, NONE, NONE},
    {"MIDR all ones (Architecture 0xf)", 0xffffffff, 18, "mmu_v7_enable", "mmu_v7_disable", "clean_v7"},
};

TEST_F(CpuOpTable, EachProcessorGetsItsRowAndRoutines)
{
    for (const auto& c : MIDR_CASES) {
        SCOPED_TRACE(c.what);
        size_t row = matching_row(c.midr);
        ASSERT_EQ(row, c.row) << std::hex << "MIDR 0x" << c.midr;
        const auto& ops = (*rows_)[row - 1].ops;
        EXPECT_EQ(ops[0], c.enable);
        EXPECT_EQ(ops[1], c.disable);
        EXPECT_EQ(ops[2], c.clean);
    }
}

// The walk has no end test: the last row must match everything and do nothing.
TEST_F(CpuOpTable, LastRowMatchesEveryProcessorAndDoesNothing)
{
    ASSERT_FALSE(rows_->empty());
    const auto& last = rows_->back();
    EXPECT_EQ(last.mask, 0u);
    for (const auto& op : last.ops)
        EXPECT_EQ(op, NONE);
}

// Every operation word is a return or a branch to a named routine; a branch
// to a wrong address would run whatever lies there on real hardware.
TEST_F(CpuOpTable, EveryOperationIsAReturnOrABranchToARoutine)
{
    static const char* const routines[] = {
        NONE, "mpu_v4_enable", "mpu_v3_enable", "mmu_v4_enable", "mmu_v6_enable", "mmu_v7_enable",
        "mmu_part526_enable", "mpu_v4_disable", "mpu_v3_disable", "mmu_v4_disable",
        "mmu_v7_disable", "clean_mpu_v4", "clean_part526", "clean_v6", "clean_v7",
        "clean_v5tej", "clean_v4", "clean_v3"};
    for (size_t i = 0; i < rows_->size(); ++i) {
        for (const auto& op : (*rows_)[i].ops) {
            bool known = false;
            for (const char* name : routines)
                known = known || op == name;
            EXPECT_TRUE(known) << "row " << i + 1 << ": " << op;
        }
    }
}

}  // namespace
