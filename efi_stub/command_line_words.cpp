// Word-level helpers of the command-line parser (see command_line_words.h).
// Every scan stops at the line's NUL, and every byte written lies between
// the word's first byte and its stop byte, so no word, however its quotes
// are balanced, takes the parser outside the line.
#include "command_line_words.h"

#include <string.h>

#include "char_class_table.h"

char* skip_whitespace(char* text) {
    while (has_char_class(*text, CLASS_SPACE)) {
        ++text;
    }
    return text;
}

char* take_next_param(char* text, char** param, char** value) {
    // The caller only calls at the start of a word; at the NUL there is
    // no word, and nothing is written.
    if (*text == 0) {
        *param = text;
        *value = nullptr;
        return text;
    }

    const bool opening_quote = *text == '"';
    char* const start = opening_quote ? text + 1 : text;
    bool in_quotes = opening_quote;
    char* split = nullptr;

    char* stop = start;
    for (; *stop != 0; ++stop) {
        if (!in_quotes && has_char_class(*stop, CLASS_SPACE)) {
            break;
        }
        // An "=" at the word's first position is part of the name, so that
        // a later one can still split "=a=b".
        if (*stop == '=' && split == nullptr && stop != start) {
            split = stop;
        }
        if (*stop == '"') {
            in_quotes = !in_quotes;
        }
    }
    // The word's last byte. For an empty quoted word ("" alone) this is the
    // opening quote itself, which still lies inside the line.
    char* const last = stop - 1;

    *param = start;
    if (split != nullptr) {
        *split = 0;
        char* value_start = split + 1;
        if (*value_start == '"') {
            ++value_start;
            if (*last == '"') {
                *last = 0;
            }
        }
        *value = value_start;
    } else {
        *value = nullptr;
    }

    if (opening_quote && *last == '"') {
        *last = 0;
    }

    char* rest = stop;
    if (*stop != 0) {
        *stop = 0;
        rest = stop + 1;
    }
    return skip_whitespace(rest);
}

int32_t list_contains_word(const char* list, const char* word) {
    const size_t length = strlen(word);
    const char* item = list;
    while (*item != 0) {
        // strncmp stops at the list's NUL, so the byte after the item is
        // read only when the whole word matched and it lies in the list.
        if (strncmp(item, word, length) == 0 && (item[length] == ',' || item[length] == 0)) {
            return 1;
        }
        while (*item != 0 && *item != ',') {
            ++item;
        }
        if (*item == ',') {
            ++item;
        }
    }
    return 0;
}
