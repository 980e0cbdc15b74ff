/*
 * CP15 system registers by name, for use in assembly as the operand list of
 * mrc/mcr/mrrc, e.g. "mrc CP15_SCTLR(r0)".  Keeping the encodings here means
 * every access in the code says which register it touches.
 */
#ifndef HALVO_TEST_CP15_H
#define HALVO_TEST_CP15_H

#define CP15_MIDR(rt)          p15, 0, rt, c0, c0, 0  /* main ID */
#define CP15_ID_PFR1(rt)       p15, 0, rt, c0, c1, 1  /* ARMv7 feature register */
#define CP15_SCTLR(rt)         p15, 0, rt, c1, c0, 0  /* PL1 system control */
#define CP15_VBAR(rt)          p15, 0, rt, c12, c0, 0 /* PL1 vector base */
#define CP15_HSCTLR(rt)        p15, 4, rt, c1, c0, 0  /* HYP system control */
#define CP15_HVBAR(rt)         p15, 4, rt, c12, c0, 0 /* HYP vector base */
#define CP15_HSR(rt)           p15, 4, rt, c5, c2, 0  /* HYP syndrome */
#define CP15_CNTVCT(lo, hi)    p15, 1, lo, hi, c14    /* 64-bit virtual count */

#define MIDR_ARCH_MASK         0x000f0000  /* architecture field */
#define MIDR_ARCH_CPUID        0x000f0000  /* "see the ID registers" */
#define ID_PFR1_GENTIMER_MASK  0x000f0000  /* generic timer implemented */

#define SCTLR_M                (1 << 0)    /* MMU enable */
#define SCTLR_C                (1 << 2)    /* data cache enable */
#define SCTLR_V                (1 << 13)   /* high vectors */

#endif
