/*
 * The decompressor's text output.
 */
#ifndef HALVO_BOOT_TEXT_H
#define HALVO_BOOT_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes a NUL-terminated text. The decompressor has no output device in
 * this image, so nothing is written; callers still say what they would show.
 */
void write_boot_text(const char* text);

#ifdef __cplusplus
}
#endif

#endif
