// The decompressor's text output: there is no device to write to.
#include "boot_text.h"

void write_boot_text(const char* /* text */)
{
}
