/*
 * QEMU TCG plugin of the boot benchmark: records the instruction stream of
 * the decoder (the guest code in the address ranges given, each of one
 * part: LZMA, CRC32, filter) for a cycle estimate, and simulates branch
 * predictors on every branch it runs.
 *
 *   -plugin insn_stream_plugin.so,out=FILE,range=LO-HI/PART[,range=...],
 *           stop=ADDR,windows=N,window=K
 *
 * Counted are the instructions executed inside the ranges, per part.  Each
 * part samples its own stream in windows: a window records the translation
 * blocks of its part run until it holds at least K instructions.  Windows
 * open every K instructions of the part at first; when 2N are kept, every
 * other one is dropped and the spacing doubles, so a part ends with N to
 * 2N windows spread evenly over its stream, whatever its length.  FILE then
 * lists the blocks' addresses and instruction words, and each window as its
 * part and sequence of blocks.
 *
 * The branch that ends a block inside the ranges is classified from its A32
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
    uint32_t part;
    int conditional;             /* the last instruction has a condition */
    enum branch_kind kind;
    int written;                 /* listed in FILE already */
    uint32_t *words;
};

#define MAX_RANGES 256
#define MAX_PARTS 8
#define TABLE_BITS 12
#define TABLE_SIZE (1u << TABLE_BITS)
#define WINDOW_END UINT32_MAX    /* closes a window in a part's trace */

static struct {
    uint64_t lo, hi;
    uint32_t part;
} ranges[MAX_RANGES];
static int n_ranges;
static uint64_t stop_address;
static uint64_t target_windows = 32, window_length = 20000;
static char *out_path;

static struct block **blocks;
static uint32_t n_blocks;
static size_t blocks_room;

/* One part's count and windows: block indices, each window closed by WINDOW_END. */
static struct part {
    uint64_t insns, next_window, interval;
    uint64_t in_window;          /* instructions in the open window, 0 if none */
    uint64_t windows;            /* closed windows in trace */
    uint32_t *trace;
    size_t trace_length, trace_room;
} parts[MAX_PARTS];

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

/* Whether address lies in a range; its part in *part. */
static int in_ranges(uint64_t address, uint32_t *part)
{
    for (int i = 0; i < n_ranges; i++)
        if (address >= ranges[i].lo && address < ranges[i].hi) {
            *part = ranges[i].part;
            return 1;
        }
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
    fprintf(out, "branches conditional %" PRIu64 " taken %" PRIu64 " bimodal_misses %" PRIu64
            " gshare_misses %" PRIu64 " indirect %" PRIu64 " indirect_misses %" PRIu64
            " returns %" PRIu64 "\n", counts.conditional, counts.taken, counts.bimodal_misses,
            counts.gshare_misses, counts.indirect, counts.indirect_misses, counts.returns);
    for (uint32_t p = 0; p < MAX_PARTS; p++) {
        const struct part *part = &parts[p];
        if (part->insns)
            fprintf(out, "insns %" PRIu32 " %" PRIu64 "\n", p, part->insns);
        for (size_t i = 0; i < part->trace_length; i++) {
            struct block *b = part->trace[i] == WINDOW_END ? NULL : blocks[part->trace[i]];
            if (!b || b->written)
                continue;
            b->written = 1;
            fprintf(out, "block %" PRIu32 " %" PRIx64, b->index, b->vaddr);
            for (uint32_t j = 0; j < b->n_insns; j++)
                fprintf(out, " %08" PRIx32, b->words[j]);
            fputc('\n', out);
        }
        for (size_t i = 0; i < part->trace_length; i++) {
            if (i == 0 || part->trace[i - 1] == WINDOW_END)
                fprintf(out, "window %" PRIu32, p);
            if (part->trace[i] == WINDOW_END)
                fputc('\n', out);
            else
                fprintf(out, " %" PRIu32, part->trace[i]);
        }
    }
    fclose(out);
}

/* Drops every other closed window of part (the second, fourth, ...). */
static void thin_out(struct part *part)
{
    size_t from = 0, to = 0;
    for (uint64_t w = 0; w < part->windows; w++) {
        size_t end = from;
        while (part->trace[end] != WINDOW_END)
            end++;
        if (w % 2 == 0) {
            memmove(&part->trace[to], &part->trace[from], (end + 1 - from) * sizeof *part->trace);
            to += end + 1 - from;
        }
        from = end + 1;
    }
    part->trace_length = to;
    part->windows = (part->windows + 1) / 2;
    part->interval *= 2;
}

static void close_window(struct part *part)
{
    part->trace[part->trace_length++] = WINDOW_END;
    part->in_window = 0;
    if (++part->windows == 2 * target_windows)
        thin_out(part);
}

static void record(const struct block *b)
{
    struct part *part = &parts[b->part];
    if (!part->interval)
        part->interval = window_length;
    if (!part->in_window && part->insns >= part->next_window) {
        part->in_window = 1;
        part->next_window += part->interval;
    }
    if (part->in_window) {
        part->trace = grown(part->trace, sizeof *part->trace, &part->trace_room,
                            part->trace_length + 2);
        part->trace[part->trace_length++] = b->index;
        part->in_window += b->n_insns;
        if (part->in_window > window_length)
            close_window(part);
    }
    part->insns += b->n_insns;
}

static void block_run(unsigned int vcpu, void *data)
{
    const struct block *b = data;
    (void)vcpu;
    if (stopped)
        return;
    if (b->vaddr == stop_address) {
        for (int p = 0; p < MAX_PARTS; p++)
            if (parts[p].in_window)
                close_window(&parts[p]);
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
    b->in_range = in_ranges(b->vaddr, &b->part);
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
            } else if (!strcmp(argv[i], "range")) {
                if (n_ranges == MAX_RANGES) {
                    fprintf(stderr, "insn_stream_plugin: more than %d ranges\n", MAX_RANGES);
                    return -1;
                }
                char *dash = strchr(value, '-'), *slash = strchr(value, '/');
                uint64_t part = 0;
                good = dash != NULL && slash != NULL && dash < slash;
                if (good) {
                    *dash = *slash = '\0';
                    good = parse(value, &ranges[n_ranges].lo) && parse(dash + 1, &ranges[n_ranges].hi)
                           && parse(slash + 1, &part) && part < MAX_PARTS;
                    ranges[n_ranges++].part = (uint32_t)part;
                }
            } else if (!strcmp(argv[i], "stop")) {
                good = parse(value, &stop_address);
            } else if (!strcmp(argv[i], "windows")) {
                good = parse(value, &target_windows) && target_windows > 0;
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
    if (!out_path || !n_ranges || !stop_address) {
        fprintf(stderr, "insn_stream_plugin: needs out=, range= and stop=\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, block_translated);
    return 0;
}
