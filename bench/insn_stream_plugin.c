/*
 * QEMU TCG plugin of the boot benchmark: records the instruction stream of
 * the decoder (the guest code in the address ranges given) for a cycle
 * estimate, and simulates branch predictors on every branch it runs.
 *
 *   -plugin insn_stream_plugin.so,out=FILE,range=LO-HI[,range=...],stop=ADDR,
 *           interval=N,window=K
 *
 * Counted are the instructions executed inside the ranges.  Every N of
 * them a window opens that records the translation blocks run until it
 * holds at least K instructions; FILE then lists those blocks' addresses
 * and instruction words, and each window as its sequence of blocks.  The
 * branch that ends a block inside the ranges is classified from its A32
 * encoding; the next block run says whether it was taken.  Conditional
 * branches go through two direction predictors, bimodal and gshare (4096
 * two-bit counters each, gshare with 12 bits of global history); taken
 * indirect branches other than returns through a last-target table;
 * returns count as predicted (a return stack).  FILE is written when the
 * guest reaches ADDR (the kernel's entry), and recording ends there.
 */

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum branch_kind { NOT_BRANCH, DIRECT, INDIRECT, RETURN };

struct block {
    uint64_t vaddr;
    uint64_t branch_pc;          /* address of the last instruction */
    uint64_t fall_through;       /* the address after the block */
    uint32_t index;              /* in the blocks array */
    uint32_t n_insns;
    int in_range;
    int conditional;             /* the last instruction has a condition */
    enum branch_kind kind;
    int written;                 /* listed in FILE already */
    uint32_t *words;
};

#define MAX_RANGES 32
#define TABLE_BITS 12
#define TABLE_SIZE (1u << TABLE_BITS)

static struct {
    uint64_t lo, hi;
} ranges[MAX_RANGES];
static int n_ranges;
static uint64_t stop_address;
static uint64_t interval = 1000000, window_length = 20000;
static char *out_path;

static struct block **blocks;
static uint32_t n_blocks;
static size_t blocks_room;

/* Window records: block indices, a window ending with UINT32_MAX. */
static uint32_t *trace;
static size_t trace_length, trace_room;

static uint64_t insns, next_window;
static uint64_t in_window;       /* instructions in the open window, 0 if none */
static int stopped;
static const struct block *previous;

static struct {
    uint64_t conditional, taken, bimodal_misses, gshare_misses;
    uint64_t indirect, indirect_misses, returns;
} counts;
static uint8_t bimodal[TABLE_SIZE], gshare[TABLE_SIZE];
static uint32_t history;
static uint64_t last_target[TABLE_SIZE];

static void *grown(void *array, size_t size, size_t *room, size_t need)
{
    if (need <= *room)
        return array;
    *room = need * 2;
    array = realloc(array, *room * size);
    if (!array) {
        fprintf(stderr, "insn_stream_plugin: out of memory\n");
        exit(1);
    }
    return array;
}

static int in_ranges(uint64_t address)
{
    for (int i = 0; i < n_ranges; i++)
        if (address >= ranges[i].lo && address < ranges[i].hi)
            return 1;
    return 0;
}

/* The kind of control transfer an A32 instruction is. */
static enum branch_kind classify(uint32_t word)
{
    uint32_t rd = (word >> 12) & 15, rn = (word >> 16) & 15;
    if ((word >> 28) == 15)
        return (word & 0x0E000000) == 0x0A000000 ? DIRECT : NOT_BRANCH;   /* BLX imm */
    if ((word & 0x0E000000) == 0x0A000000)                                /* B, BL */
        return DIRECT;
    if ((word & 0x0FFFFFD0) == 0x012FFF10)                                /* BX, BLX reg */
        return (word & 0x2F) == 0x0E ? RETURN : INDIRECT;
    if ((word & 0x0E108000) == 0x08108000)                                /* LDM with PC */
        return rn == 13 ? RETURN : INDIRECT;
    if ((word & 0x0C10F000) == 0x0410F000)                                /* LDR PC */
        return rn == 13 ? RETURN : INDIRECT;
    if ((word & 0x0C00F000) == 0x0000F000 && rd == 15) {                  /* data processing */
        uint32_t opcode = (word >> 21) & 15;
        if (opcode >= 8 && opcode <= 11)                                  /* TST..CMN */
            return NOT_BRANCH;
        if ((word & 0x0E000090) == 0x00000090)                            /* multiplies, extra loads */
            return NOT_BRANCH;
        return opcode == 13 && (word & 0x02000FFF) == 14 ? RETURN : INDIRECT;   /* MOV PC, LR */
    }
    return NOT_BRANCH;
}

static void predict(const struct block *b, uint64_t next)
{
    int taken = next != b->fall_through;
    if (b->conditional) {
        uint32_t pc = (uint32_t)(b->branch_pc >> 2);
        uint8_t *bi = &bimodal[pc & (TABLE_SIZE - 1)];
        uint8_t *gs = &gshare[(pc ^ history) & (TABLE_SIZE - 1)];
        counts.conditional++;
        counts.taken += taken;
        counts.bimodal_misses += (*bi >= 2) != taken;
        counts.gshare_misses += (*gs >= 2) != taken;
        if (taken) {
            *bi += *bi < 3;
            *gs += *gs < 3;
        } else {
            *bi -= *bi > 0;
            *gs -= *gs > 0;
        }
        history = ((history << 1) | (uint32_t)taken) & (TABLE_SIZE - 1);
    }
    if (taken && b->kind == INDIRECT) {
        uint64_t *target = &last_target[(b->branch_pc >> 2) & (TABLE_SIZE - 1)];
        counts.indirect++;
        counts.indirect_misses += *target != next;
        *target = next;
    }
    counts.returns += taken && b->kind == RETURN;
}

static void write_output(void)
{
    FILE *out = fopen(out_path, "w");
    if (!out) {
        perror(out_path);
        exit(1);
    }
    fprintf(out, "insns %" PRIu64 "\n", insns);
    fprintf(out, "branches conditional %" PRIu64 " taken %" PRIu64 " bimodal_misses %" PRIu64
            " gshare_misses %" PRIu64 " indirect %" PRIu64 " indirect_misses %" PRIu64
            " returns %" PRIu64 "\n", counts.conditional, counts.taken, counts.bimodal_misses,
            counts.gshare_misses, counts.indirect, counts.indirect_misses, counts.returns);
    for (size_t i = 0; i < trace_length; i++) {
        struct block *b = trace[i] == UINT32_MAX ? NULL : blocks[trace[i]];
        if (!b || b->written)
            continue;
        b->written = 1;
        fprintf(out, "block %" PRIu32 " %" PRIx64, b->index, b->vaddr);
        for (uint32_t j = 0; j < b->n_insns; j++)
            fprintf(out, " %08" PRIx32, b->words[j]);
        fputc('\n', out);
    }
    fputs("window", out);
    for (size_t i = 0; i < trace_length; i++) {
        if (trace[i] == UINT32_MAX)
            fputs(i + 1 < trace_length ? "\nwindow" : "", out);
        else
            fprintf(out, " %" PRIu32, trace[i]);
    }
    fputc('\n', out);
    fclose(out);
}

static void record(const struct block *b)
{
    if (!in_window && insns >= next_window) {
        in_window = 1;
        next_window += interval;
    }
    if (in_window) {
        trace = grown(trace, sizeof *trace, &trace_room, trace_length + 2);
        trace[trace_length++] = b->index;
        in_window += b->n_insns;
        if (in_window > window_length) {
            trace[trace_length++] = UINT32_MAX;
            in_window = 0;
        }
    }
    insns += b->n_insns;
}

static void block_run(unsigned int vcpu, void *data)
{
    const struct block *b = data;
    (void)vcpu;
    if (stopped)
        return;
    if (b->vaddr == stop_address) {
        if (in_window)
            trace[trace_length++] = UINT32_MAX;
        write_output();
        stopped = 1;
        return;
    }
    if (previous && previous->in_range && previous->kind != NOT_BRANCH)
        predict(previous, b->vaddr);
    if (b->in_range)
        record(b);
    previous = b;
}

static void block_translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    struct block *b = calloc(1, sizeof *b);
    size_t n = qemu_plugin_tb_n_insns(tb);
    (void)id;
    if (!b || !(b->words = calloc(n ? n : 1, sizeof *b->words))) {
        fprintf(stderr, "insn_stream_plugin: out of memory\n");
        exit(1);
    }
    b->vaddr = qemu_plugin_tb_vaddr(tb);
    b->n_insns = (uint32_t)n;
    b->in_range = in_ranges(b->vaddr);
    for (size_t i = 0; i < n; i++) {
        const struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        if (qemu_plugin_insn_size(insn) == 4)
            memcpy(&b->words[i], qemu_plugin_insn_data(insn), 4);
        b->branch_pc = qemu_plugin_insn_vaddr(insn);
        b->fall_through = b->branch_pc + qemu_plugin_insn_size(insn);
    }
    if (n) {
        uint32_t last = b->words[n - 1];
        b->kind = classify(last);
        b->conditional = b->kind != NOT_BRANCH && (last >> 28) < 14;
    }
    blocks = grown(blocks, sizeof *blocks, &blocks_room, n_blocks + 1);
    b->index = n_blocks;
    blocks[n_blocks++] = b;
    qemu_plugin_register_vcpu_tb_exec_cb(tb, block_run, QEMU_PLUGIN_CB_NO_REGS, b);
}

static int parse(const char *text, uint64_t *value)
{
    char *end;
    *value = strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                           int argc, char **argv)
{
    (void)info;
    for (int i = 0; i < argc; i++) {
        char *value = strchr(argv[i], '=');
        int good = value != NULL;
        if (good) {
            *value++ = '\0';
            if (!strcmp(argv[i], "out")) {
                out_path = value;
            } else if (!strcmp(argv[i], "range") && n_ranges < MAX_RANGES) {
                char *dash = strchr(value, '-');
                good = dash != NULL;
                if (good) {
                    *dash = '\0';
                    good = parse(value, &ranges[n_ranges].lo) && parse(dash + 1, &ranges[n_ranges].hi);
                    n_ranges++;
                }
            } else if (!strcmp(argv[i], "stop")) {
                good = parse(value, &stop_address);
            } else if (!strcmp(argv[i], "interval")) {
                good = parse(value, &interval) && interval > 0;
            } else if (!strcmp(argv[i], "window")) {
                good = parse(value, &window_length) && window_length > 0;
            } else {
                good = 0;
            }
        }
        if (!good) {
            fprintf(stderr, "insn_stream_plugin: bad argument %s\n", argv[i]);
            return -1;
        }
    }
    if (!out_path || !n_ranges || !stop_address || window_length > interval) {
        fprintf(stderr, "insn_stream_plugin: needs out=, range=, stop= (and window <= interval)\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, block_translated);
    return 0;
}
