// Start-up of TONES.COM. DOS loads the image at CS:0100 with CS = DS = ES =
// SS and SP at the top of the segment, and jumps here. Before any compiled
// code runs: check that the program has its memory before anything is
// written, check the processor (both 8086-safe), choose the coprocessor or the
// software for the double arithmetic, give the stack its 32-bit pointer, zero
// .bss (DOS does not), run the static constructors, call main.

// The preprocessor defines i386 as 1; .arch below needs the word.
#undef i386

    .code16
    .arch i8086                 // refuse anything newer until the 80386 is found
    .section .startup, "ax"
    .globl _start
_start:
    cld
    // DOS puts the stack at the top of the program's memory block, or of the
    // segment when the block holds it all (64 KB). Below the least stack, .bss
    // and the stack would run past the block: refuse before writing anything.
    // DOS's calls for the refusal push onto that stack, inside the block.
    cmp     $__stack_floor, %sp
    jb      no_memory

    pushf                       // the tests below scramble the flags

    // An 8086/8088 (and 80186) reads flags bits 12-15 as ones, always.
    pushf
    pop     %ax
    and     $0x0FFF, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    and     $0xF000, %ax
    cmp     $0xF000, %ax
    je      no_386

    // An 80286 in real mode reads them as zeros, always.
    mov     $0xF000, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    test    $0xF000, %ax
    jz      no_386
    popf

    .arch i386
    .arch .387
#ifdef TONES_WITHOUT_COPROCESSOR
    jmp     no_387              // the test build: as if no coprocessor answered
#endif
    // A coprocessor answers FNINIT with a zero status word and a control
    // word of 0x03xF; without one nothing is stored.
    fninit
    movw    $0x5A5A, fpu_probe
    fnstsw  fpu_probe
    cmpb    $0, fpu_probe
    jne     no_387
    fnstcw  fpu_probe
    mov     fpu_probe, %ax
    and     $0x103F, %ax
    cmp     $0x003F, %ax
    jne     no_387

    // An 80287 beside a 386 has projective infinity (-inf == +inf) and lacks
    // FUCOM, which the compiled comparisons of doubles use.
    fld1
    fldz
    fdivrp                      // +inf
    fld     %st
    fchs                        // -inf
    fcompp
    fstsw   %ax
    sahf
    je      no_387

    // Round to double precision, as the host's SSE arithmetic does.
    fldcw   fpu_control
    jmp     arithmetic_chosen

    // None, or an 80287: the double arithmetic in software.
no_387:
    mov     $software_double_ops, %si
    mov     $double_ops, %di
    mov     $software_double_ops_end, %cx
    sub     %si, %cx
    rep movsb
arithmetic_chosen:

    // .bss is what follows the image; DOS leaves whatever was in memory there.
    mov     $__bss_start, %di
    mov     $__bss_end, %cx
    sub     %di, %cx
    xor     %al, %al
    rep stosb

    movzwl  %sp, %esp           // the compiled code addresses the stack through ESP

    mov     $__init_array_start, %si
run_constructors:
    cmp     $__init_array_end, %si
    jae     constructors_done
    calll   *(%si)              // 32-bit near calls, as the -m16 code makes them
    add     $4, %si
    jmp     run_constructors
constructors_done:

    calll   main                // never returns: the program ends through int 21h/4Ch
    mov     $0x4C, %ah
    int     $0x21

no_386:
    popf
    mov     $message_no_386, %dx
    jmp     fail
no_memory:
    mov     $message_no_memory, %dx
fail:
    mov     $0x09, %ah          // DOS: write a '$'-terminated text
    int     $0x21
    mov     $0x4C01, %ax        // DOS: end with status 1
    int     $0x21

    // The Ctrl-C handler (int 23h) of the program: return at once, so that
    // Ctrl-C and Ctrl-Break never end it. DOS restores the previous handler
    // from the PSP when the program ends.
    .globl  dos_break_handler
dos_break_handler:
    iret

    .section .rodata.startup, "a"
message_no_386:
    .ascii  "TONES needs an 80386 or later processor.\r\n$"
message_no_memory:
    .ascii  "TONES needs 64 KB of free memory.\r\n$"
    .globl  fpu_control
fpu_control:
    .word   0x027F              // 53-bit precision, round to nearest, exceptions masked

    .section .data.startup, "aw"
fpu_probe:
    .word   0
