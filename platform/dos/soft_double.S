// IEEE 754 double arithmetic in integer instructions, for a PC whose 386 or
// 486 has no math coprocessor: every double operation the program's compiled
// code asks for, rounded to nearest (ties to even) exactly as the hardware
// rounds, subnormals, infinities and not-a-numbers included. A
// not-a-number operand comes back quieted (the first one when both are);
// an invalid operation gives the default not-a-number 0xFFF8000000000000.
//
// Written as 32-bit code: the DOS build assembles it for real mode with
// operand and address prefixes (.code16gcc, as the compiler's own output
// is), the host's tests assemble it unchanged as 32-bit code and check it
// against the host's hardware.
//
// The calling convention is the one gcc uses for its double helpers in a
// -msoft-float -mregparm=3 -mrtd build: doubles on the stack (low word
// first), removed by the callee, and returned in EDX:EAX; integer arguments
// in EAX, integers returned in EAX; EBX, ESI, EDI and EBP are kept.
//
// Inside, a finite number is unpacked to a 64-bit significand in EDX:EAX
// and an exponent e in ECX, its value significand / 2^63 * 2^(e + 1 - 1023):
// a normal number has its leading bit at bit 63 and e = biased exponent - 1,
// a subnormal (or zero) e = 0 and no leading bit. Packing then adds the
// leading bit into the exponent field, so a rounding carry lands there too.
// The sign of a result waits in bit 31 of EBX.

// In real mode two things are shorter: EBP, which points at the arguments,
// is below 64 KB, so a 16-bit address reaches them; and the routines inside
// call each other with 16-bit return addresses.
#ifdef TONES_REAL_MODE
    .code16gcc
#define ARG(offset) offset(%bp)
#define CALL callw
#define RETURN retw
#define DROP_RETURN_ADDRESS pop %ax
#else
#define ARG(offset) offset(%ebp)
#define CALL call
#define RETURN ret
#define DROP_RETURN_ADDRESS pop %eax
#endif
#undef i386                       // the preprocessor defines it as 1
    .arch i386
    .section .text.soft_double, "ax"

    .globl soft_add, soft_subtract, soft_multiply, soft_divide
    .globl soft_compare_unordered_above, soft_compare_unordered_below
    .globl soft_to_int32, soft_to_uint32, soft_from_int32, soft_from_uint32

// The operations on two doubles keep the four registers the caller owns
// and point EBP at their arguments: a at ARG(0), b at ARG(8).
.macro enter_binary
    push    %ebx
    push    %esi
    push    %edi
    push    %ebp
    lea     20(%esp), %ebp
.endm

soft_subtract:
    enter_binary
    // b with its sign turned, in the caller's argument slot (the callee's
    // to use); a not-a-number keeps its sign.
    mov     ARG(8), %eax
    mov     ARG(12), %edx
    CALL    is_nan
    jc      1f
    xorb    $0x80, ARG(15)
    jmp     1f
soft_add:
    enter_binary
1:  CALL    take_nan
    jc      finish
    // The larger magnitude as a: the result takes its sign.
    mov     ARG(4), %esi
    add     %esi, %esi
    mov     ARG(12), %edi
    add     %edi, %edi
    mov     ARG(0), %eax
    sub     ARG(8), %eax
    sbb     %edi, %esi
    jnc     1f
    mov     ARG(0), %eax
    xchg    ARG(8), %eax
    mov     %eax, ARG(0)
    mov     ARG(4), %eax
    xchg    ARG(12), %eax
    mov     %eax, ARG(4)
1:  // An infinite a: b is infinite of the other sign (invalid), or not.
    mov     ARG(4), %edx
    lea     (%edx,%edx), %eax
    cmp     $0xFFE00000, %eax
    jb      2f
    xor     $0x80000000, %edx
    xor     ARG(12), %edx
    or      ARG(8), %edx
    jz      default_nan
    jmp     return_a
2:  // b's significand aligned to a's exponent.
    mov     ARG(0), %eax
    mov     ARG(4), %edx
    CALL    unpack
    push    %edx
    push    %eax
    push    %ecx
    mov     ARG(8), %eax
    mov     ARG(12), %edx
    CALL    unpack
    neg     %ecx
    add     (%esp), %ecx
    CALL    shift_right_sticky
    pop     %ecx
    pop     %esi
    pop     %edi
    mov     ARG(4), %ebx
    xor     ARG(12), %ebx       // the signs differ?
    mov     ARG(4), %ebx        // the sign of the result, in bit 31
    js      3f
    // The same signs: the sum, its carry shifted back in.
    add     %esi, %eax
    adc     %edi, %edx
    jnc     pack_finish
    rcr     $1, %edx
    rcr     $1, %eax
    jnc     4f
    or      $1, %al
4:  inc     %ecx
    jmp     pack_finish
3:  // Opposite signs: the difference. More than one bit cancels only when
    // b was shifted by at most one place, exactly, so no sticky bit moves
    // up into the rounding; an exact zero is +0.
    sub     %eax, %esi
    sbb     %edx, %edi
    mov     %esi, %eax
    mov     %edi, %edx
    or      %edx, %esi
    jnz     normalise_pack_finish
    jmp     finish

soft_multiply:
    enter_binary
    CALL    take_nan
    jc      finish
    mov     $multiply_outcomes, %esi
    CALL    sign_and_outcome
    CALL    unpack_both
    // The 128-bit product of the significands; its upper half, with the
    // lower one folded into bit 0, lies in [2^62, 2^64).
    lea     -1021(%ecx,%edi), %ecx
    push    %ecx
    push    %ebx
    mov     ARG(0), %eax
    mull    ARG(8)
    mov     %eax, %esi
    mov     %edx, %ecx
    mov     ARG(4), %eax
    mull    ARG(12)
    mov     %eax, %edi
    mov     %edx, %ebx
    mov     ARG(4), %eax
    mull    ARG(8)
    add     %eax, %ecx
    adc     %edx, %edi
    adc     $0, %ebx
    mov     ARG(0), %eax
    mull    ARG(12)
    add     %eax, %ecx
    adc     %edx, %edi
    adc     $0, %ebx
    or      %ecx, %esi
    mov     %edi, %eax
    mov     %ebx, %edx
    pop     %ebx
    pop     %ecx
    jmp     sticky_normalise_pack_finish

soft_divide:
    enter_binary
    CALL    take_nan
    jc      finish
    mov     $divide_outcomes, %esi
    CALL    sign_and_outcome
    CALL    unpack_both
    // a's significand over b's, one quotient bit a step, 64 of them:
    // floor(a / b * 2^63), what remains giving the sticky bit. The
    // remainder has a 65th bit, carried in CF between the steps.
    neg     %edi
    lea     1022(%ecx,%edi), %ecx
    push    %ecx
    mov     ARG(0), %eax
    mov     ARG(4), %edx
    mov     $64, %ecx
    xor     %esi, %esi
    xor     %edi, %edi
1:  jc      2f
    cmp     ARG(12), %edx
    jb      3f
    ja      2f
    cmp     ARG(8), %eax
    jb      3f
2:  sub     ARG(8), %eax
    sbb     ARG(12), %edx
    stc                          // a quotient bit of 1
    jmp     4f
3:  clc
4:  rcl     $1, %esi
    rcl     $1, %edi
    add     %eax, %eax
    adc     %edx, %edx
    loop    1b
    sbb     %ecx, %ecx
    or      %ecx, %eax
    or      %edx, %eax
    mov     %eax, %ecx
    mov     %esi, %eax
    mov     %edi, %edx
    mov     %ecx, %esi
    pop     %ecx
sticky_normalise_pack_finish:
    neg     %esi
    jnc     normalise_pack_finish
    or      $1, %al
normalise_pack_finish:
    CALL    normalise
pack_finish:
    CALL    pack
    jmp     finish

// -1, 0 or 1 as a is below, equal to or above b (-0 equals +0); when either
// is not a number, 1 (the answer gcc's ==, !=, < and <= helpers give) or
// -1 (that of its > and >= helpers).
soft_compare_unordered_above:
    mov     $1, %ecx
    jmp     1f
soft_compare_unordered_below:
    mov     $-1, %ecx
1:  enter_binary
    CALL    take_nan
    jc      5f
    mov     ARG(0), %eax
    mov     ARG(4), %edx
    CALL    two_s_complement
    mov     %eax, %esi
    mov     %edx, %edi
    mov     ARG(8), %eax
    mov     ARG(12), %edx
    CALL    two_s_complement
    xor     %ecx, %ecx
    cmp     %edx, %edi
    jl      3f
    jg      4f
    cmp     %eax, %esi
    jb      3f
    jbe     5f
4:  inc     %ecx
    jmp     5f
3:  dec     %ecx
5:  mov     %ecx, %eax
    jmp     finish

// Truncated toward zero; out of range (and not-a-number) gives 0x80000000,
// the processor's "integer indefinite".
soft_to_int32:
    mov     4(%esp), %eax
    mov     8(%esp), %edx
    push    %esi
    CALL    truncate_to_int64
    pop     %esi
    cltd                         // in range when EDX merely extends EAX's sign
    cmp     %edx, %ecx
    je      1f
    mov     $0x80000000, %eax
1:  ret     $8

// Truncated toward zero, for 0 <= value < 2^32; elsewhere the low 32 bits
// of the 64-bit truncation, as the coprocessor's conversion gives them.
soft_to_uint32:
    mov     4(%esp), %eax
    mov     8(%esp), %edx
    push    %esi
    CALL    truncate_to_int64
    pop     %esi
    ret     $8

soft_from_int32:
    push    %ebx
    push    %esi
    push    %edi
    cltd
    mov     %edx, %ebx
    and     $0x80000000, %ebx
    xor     %edx, %eax
    sub     %edx, %eax
    jmp     1f
soft_from_uint32:
    push    %ebx
    push    %esi
    push    %edi
    xor     %ebx, %ebx
1:  // The magnitude as the upper word of the significand: exact, so packing
    // only places it.
    xor     %edx, %edx
    test    %eax, %eax
    jz      2f
    xchg    %eax, %edx
    mov     $1053, %ecx
    CALL    normalise
    CALL    pack
2:  pop     %edi
    pop     %esi
    pop     %ebx
    ret

// ---- the shared pieces ----

return_a:
    mov     ARG(0), %eax
    mov     ARG(4), %edx
    jmp     finish
default_nan:
    xor     %eax, %eax
    mov     $0xFFF80000, %edx
    jmp     finish
finish:
    pop     %ebp
    pop     %edi
    pop     %esi
    pop     %ebx
    ret     $16

// CF set when EDX:EAX is not a number. Keeps EAX, EDX; uses ESI, EDI.
is_nan:
    lea     (%edx,%edx), %esi    // the magnitude's upper word, shifted
    xor     %edi, %edi
    cmp     %eax, %edi           // CF: the lower word is not zero
    mov     $0xFFE00000, %edi
    sbb     %esi, %edi           // CF: above the infinity
    RETURN

// CF set, and EDX:EAX the first not-a-number among a and b, quieted; CF
// clear when both are numbers. Uses ESI, EDI.
take_nan:
    mov     ARG(0), %eax
    mov     ARG(4), %edx
    CALL    is_nan
    jc      1f
    mov     ARG(8), %eax
    mov     ARG(12), %edx
    CALL    is_nan
    jnc     2f
1:  or      $0x00080000, %edx
    stc
2:  RETURN

// For multiplying and dividing: EBX the sign of the result, and the
// special cases of infinite and zero operands settled from the table at
// ESI (3 x 3 outcomes by the kind of a, then of b: 0 zero, 1 finite,
// 2 infinite). Returns only when the outcome is to compute.
sign_and_outcome:
    mov     ARG(4), %ebx
    xor     ARG(12), %ebx
    and     $0x80000000, %ebx
    mov     ARG(4), %edx
    mov     ARG(0), %eax
    CALL    kind
    lea     (%ecx,%ecx,2), %edi
    mov     ARG(12), %edx
    mov     ARG(8), %eax
    CALL    kind
    add     %edi, %ecx
    movzbl  (%esi,%ecx), %ecx
    jecxz   3f
    DROP_RETURN_ADDRESS          // not back to the caller: the result is known
    xor     %eax, %eax
    mov     %ebx, %edx           // a zero of the sign
    loop    1f
    jmp     finish
1:  or      $0x7FF00000, %edx    // an infinity of the sign
    loop    2f
    jmp     finish
2:  mov     $0xFFF80000, %edx    // invalid
    jmp     finish
3:  RETURN

// ECX = 0 for a zero, 1 for a finite number, 2 for an infinity in EDX:EAX
// (not a number is settled before). Uses EDX.
kind:
    xor     %ecx, %ecx
    add     %edx, %edx
    cmp     $0xFFE00000, %edx
    jae     2f
    or      %eax, %edx
    jz      1f
    inc     %ecx
1:  RETURN
2:  mov     $2, %cl
    RETURN

// Both operands unpacked and normalised, their significands written over
// them; a's exponent in ECX, b's in EDI.
unpack_both:
    mov     ARG(8), %eax
    mov     ARG(12), %edx
    CALL    unpack
    CALL    normalise
    mov     %eax, ARG(8)
    mov     %edx, ARG(12)
    mov     %ecx, %edi
    mov     ARG(0), %eax
    mov     ARG(4), %edx
    CALL    unpack
    CALL    normalise
    mov     %eax, ARG(0)
    mov     %edx, ARG(4)
    RETURN

// The finite double in EDX:EAX unpacked: significand in EDX:EAX, exponent
// in ECX.
unpack:
    mov     %edx, %ecx
    shr     $20, %ecx
    and     $0x7FF, %ecx
    shld    $11, %eax, %edx      // bit 63 now holds the exponent's lowest bit,
    shl     $11, %eax
    jecxz   1f                   // which is 0 for a subnormal
    or      $0x80000000, %edx
    dec     %ecx
1:  RETURN

// EDX:EAX (not zero) shifted up to its leading bit at 63, ECX counting
// down; the exponent may go below 0, which packing undoes.
normalise:
    test    %edx, %edx
    js      1f
    shl     $1, %eax
    rcl     $1, %edx
    dec     %ecx
    jmp     normalise
1:  RETURN

// EDX:EAX shifted right by ECX places (ECX >= 0), any bit shifted out kept
// as a one in bit 0, so rounding still sees that the value lies above its
// halfway point. Uses ECX, ESI, EDI.
shift_right_sticky:
    cmp     $63, %ecx
    jbe     1f
    mov     $63, %cl
1:  xor     %esi, %esi
    cmp     $32, %cl
    jb      2f
    xchg    %eax, %esi           // the lower word goes whole
    xchg    %eax, %edx
2:  xor     %edi, %edi           // the shifts below take CL modulo 32
    inc     %edi
    shl     %cl, %edi
    dec     %edi
    and     %eax, %edi
    or      %edi, %esi
    shrd    %cl, %edx, %eax
    shr     %cl, %edx
    neg     %esi
    jnc     3f
    or      $1, %al
3:  RETURN

// The double nearest to the unpacked EDX:EAX, ECX, with the sign in bit 31
// of EBX:
// ties to even, too large an infinity, too small a subnormal or a zero.
// Uses ECX, ESI, EDI.
pack:
    cmp     $0x7FF, %ecx
    jge     2f
    test    %ecx, %ecx
    jns     1f
    neg     %ecx
    CALL    shift_right_sticky
    xor     %ecx, %ecx
1:  // 53 bits kept; half of the lowest of them is 0x400. Adding 0x3FF, and
    // one more when the lowest kept bit is odd, carries exactly when the
    // value rounds up.
    mov     %eax, %esi
    shr     $11, %esi
    and     $1, %esi
    add     $0x3FF, %esi
    add     %esi, %eax
    adc     $0, %edx
    rcr     $1, %edx
    rcr     $1, %eax
    shrd    $10, %edx, %eax
    shr     $10, %edx
    shl     $20, %ecx
    add     %ecx, %edx
    cmp     $0x7FF00000, %edx
    jb      3f
2:  xor     %eax, %eax
    mov     $0x7FF00000, %edx
3:  and     $0x80000000, %ebx
    or      %ebx, %edx
    RETURN

// Sign and magnitude in EDX:EAX as one 64-bit two's complement number, on
// which -0 and +0 meet at 0.
two_s_complement:
    btr     $31, %edx
    jnc     1f
    neg     %eax
    adc     $0, %edx
    neg     %edx
1:  RETURN

// The double in EDX:EAX truncated toward zero as a 64-bit two's complement
// number in EDX:EAX, or 0x8000000000000000 when it does not fit (or is not
// a number); ECX the upper word too. Uses ESI.
truncate_to_int64:
    mov     %edx, %esi           // the sign
    CALL    unpack
    sub     $1022, %ecx          // the power of two of the leading bit
    jl      1f
    cmp     $63, %ecx
    jae     2f
    neg     %ecx
    add     $63, %cl
    cmp     $32, %cl
    jb      3f
    mov     %edx, %eax
    xor     %edx, %edx
3:  shrd    %cl, %edx, %eax      // CL modulo 32
    shr     %cl, %edx
    test    %esi, %esi
    jns     4f
    neg     %eax
    adc     $0, %edx
    neg     %edx
    jmp     4f
1:  xor     %eax, %eax
    xor     %edx, %edx
    jmp     4f
2:  xor     %eax, %eax
    mov     $0x80000000, %edx
4:  mov     %edx, %ecx
    RETURN

    .section .rodata.soft_double, "a"
// What a product or quotient is when an operand is zero or infinite:
// 0 compute, 1 a zero, 2 an infinity, 3 invalid.
multiply_outcomes:               // a zero, finite, infinite by b the same
    .byte   1, 1, 3
    .byte   1, 0, 2
    .byte   3, 2, 2
divide_outcomes:
    .byte   3, 1, 1
    .byte   2, 0, 1
    .byte   2, 2, 3
