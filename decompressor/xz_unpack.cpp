// Single-call wrapper around the XZ Embedded decoder.
#include "xz_unpack.h"

#include "xz.h"

namespace {

// The decoder's results and what they tell. The texts are kept as character
// arrays, not as pointers: a table of pointers would hold absolute addresses,
// which nothing relocates in a position-independent image.
constexpr int message_length_max = 76;

enum unpack_outcome : uint8_t {
    OUTCOME_SUCCESS,
    OUTCOME_OUT_OF_MEMORY,
    OUTCOME_NOT_XZ,
    OUTCOME_UNSUPPORTED_SETTINGS,
    OUTCOME_CORRUPT,
    OUTCOME_DECODER_BUG,
};

const char outcome_messages[][message_length_max] = {
    /* OUTCOME_SUCCESS */ "",
    /* OUTCOME_OUT_OF_MEMORY */ "XZ decompressor ran out of memory",
    /* OUTCOME_NOT_XZ */ "Input is not in the XZ format (wrong magic bytes)",
    /* OUTCOME_UNSUPPORTED_SETTINGS */
    "Input was encoded with settings that are not supported by this XZ decoder",
    /* OUTCOME_CORRUPT */ "XZ-compressed data is corrupt",
    /* OUTCOME_DECODER_BUG */ "Bug in the XZ decompressor",
};

// Indexed by enum xz_ret. XZ_OK, XZ_UNSUPPORTED_CHECK and XZ_MEMLIMIT_ERROR
// cannot come out of a single-call decoder built without XZ_DEC_ANY_CHECK,
// so seeing one means the decoder itself went wrong.
const uint8_t outcome_of_result[] = {
    /* XZ_OK */ OUTCOME_DECODER_BUG,
    /* XZ_STREAM_END */ OUTCOME_SUCCESS,
    /* XZ_UNSUPPORTED_CHECK */ OUTCOME_DECODER_BUG,
    /* XZ_MEM_ERROR */ OUTCOME_OUT_OF_MEMORY,
    /* XZ_MEMLIMIT_ERROR */ OUTCOME_DECODER_BUG,
    /* XZ_FORMAT_ERROR */ OUTCOME_NOT_XZ,
    /* XZ_OPTIONS_ERROR */ OUTCOME_UNSUPPORTED_SETTINGS,
    /* XZ_DATA_ERROR */ OUTCOME_CORRUPT,
    /* XZ_BUF_ERROR */ OUTCOME_CORRUPT,
};

constexpr unsigned result_count = sizeof(outcome_of_result) / sizeof(outcome_of_result[0]);

}  // namespace

const char* xz_result_message(int result)
{
    unsigned index = static_cast<unsigned>(result);
    uint8_t outcome = index < result_count ? outcome_of_result[index]
                                            : static_cast<uint8_t>(OUTCOME_DECODER_BUG);
    return outcome == OUTCOME_SUCCESS ? nullptr : outcome_messages[outcome];
}

int unpack_xz_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t output_size,
                     void (*report)(const char* message))
{
    // The table is filled before the decoder exists: the decoder checks its
    // headers, blocks and index with it.
    xz_crc32_init();

    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr) {
        report(outcome_messages[OUTCOME_OUT_OF_MEMORY]);
        return -1;
    }

    xz_buf buffer;
    buffer.in = input;
    buffer.in_pos = 0;
    buffer.in_size = input_length;
    buffer.out = output;
    buffer.out_pos = 0;
    // In single-call mode the decoder never writes at or past out_size: a
    // stream that holds more stops with a full output (XZ_BUF_ERROR, or
    // XZ_DATA_ERROR when the input ran out at the same time).
    buffer.out_size = output_size;

    xz_ret result = xz_dec_run(decoder, &buffer);

    // The decoder goes first, whatever the result, so that the heap is empty
    // again before any report is made.
    xz_dec_end(decoder);

    // A stream that ends before it has filled the output leaves the rest of
    // it unwritten: as damaged as one that holds too much.
    const char* message = result == XZ_STREAM_END && buffer.out_pos != output_size
                              ? outcome_messages[OUTCOME_CORRUPT]
                              : xz_result_message(result);
    if (message != nullptr) {
        report(message);
        return -1;
    }
    return 0;
}
