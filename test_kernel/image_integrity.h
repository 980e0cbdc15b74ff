/* Checks that the image in memory is the one the build produced. */
#ifndef HALVO_TEST_IMAGE_INTEGRITY_H
#define HALVO_TEST_IMAGE_INTEGRITY_H

#include <stdint.h>

struct image_verdict {
    uint32_t size;       /* the size the header states */
    int size_ok;         /* plausible: covers the code, below the limit */
    int checksum_ok;     /* CRC-32 over the image equals the stored one */
};

struct image_verdict verify_image(uint32_t entry);

#endif
