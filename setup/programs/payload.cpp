// The payload cabinet, linked into the program and read in place.
#include "Payload.h"

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global nol_payload_begin\n"
    "nol_payload_begin:\n"
    ".incbin \"" NOL_PAYLOAD_FILE
    "\"\n"
    ".global nol_payload_end\n"
    "nol_payload_end:\n"
    ".previous\n");
