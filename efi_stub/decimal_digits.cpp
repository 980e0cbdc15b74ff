// 64-bit to decimal with 32-bit multiplications and shifts only. The build
// checks this object for division instructions and calls.
#include "decimal_digits.h"

#include <stdint.h>

namespace {

constexpr uint32_t DECIMAL_DIGITS_OF_U64 = 20;

// Writes the four digits of value < 10000 backwards before end. x / 10 is
// (x * 0xcccd) >> 19, exact for x < 81920, and the product stays below
// 2^32.
void put_four_digits_low(uint32_t value, char* end) {
    for (int i = 0; i < 4; ++i) {
        const uint32_t quotient = (value * 0xcccdu) >> 19;
        *--end = static_cast<char>('0' + (value - quotient * 10));
        value = quotient;
    }
}

// Writes the four digits of value's remainder by 10000 backwards before
// end and returns the quotient. x / 10000 is (x * 0xd1b71759) >> 45, exact
// for every 32-bit x; the 32x32->64 multiply needs no helper routine.
uint32_t put_four_digits(uint32_t value, char* end) {
    const uint32_t quotient =
        static_cast<uint32_t>((static_cast<uint64_t>(value) * 0xd1b71759u) >> 45);
    put_four_digits_low(value - quotient * 10000, end);
    return quotient;
}

}  // namespace

// The value is split into four 16-bit pieces and recombined as five
// base-10000 limbs, lowest first, using the base-10000 digits of
// 2^16 (6 5536), 2^32 (42 9496 7296) and 2^48 (281 4749 7671 0656). Each
// limb's remainder by 10000 is its four digits and its quotient is carried
// into the next; no limb reaches 2^32, and the last is below 10000.
char* put_decimal_digits(uint64_t value, char* end) {
    const uint32_t low = static_cast<uint32_t>(value);
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    const uint32_t a0 = low & 0xffff;
    const uint32_t a1 = low >> 16;
    const uint32_t a2 = high & 0xffff;
    const uint32_t a3 = high >> 16;

    uint32_t carry = put_four_digits(a0 + 5536 * a1 + 7296 * a2 + 656 * a3, end);
    carry = put_four_digits(carry + 6 * a1 + 9496 * a2 + 7671 * a3, end - 4);
    carry = put_four_digits(carry + 42 * a2 + 4749 * a3, end - 8);
    carry = put_four_digits(carry + 281 * a3, end - 12);
    put_four_digits_low(carry, end - 16);

    // Skip the leading zeros of the 20 digits; a non-zero value keeps one.
    char* first = end - DECIMAL_DIGITS_OF_U64;
    for (uint32_t examined = 0; examined < DECIMAL_DIGITS_OF_U64 && *first == '0'; ++examined) {
        ++first;
    }
    return first;
}
