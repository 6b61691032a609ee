// The double arithmetic of TONES.COM. The compiled code does none itself
// (-msoft-float): it calls gcc's helpers below, and each jumps through the
// table `double_ops` to the coprocessor's instructions or, when start-up
// found no 80387, to the software doubles of soft_double.S (start-up copies
// `software_double_ops` over the table). Same convention as there: doubles
// on the stack, removed by the callee, returned in EDX:EAX; integer
// arguments in EAX. BP's busy-wait has a slot too: its every pass would
// otherwise be two calls through the table.

#undef i386                      // the preprocessor defines it as 1
    .code16gcc
    .arch i386
    .arch .387
    .section .text.double_ops, "ax"

.macro helper name, slot
    .globl  \name
\name:
    jmpw    *double_ops + 2 * \slot
.endm

    helper  __adddf3, 0
    helper  __subdf3, 1
    helper  __muldf3, 2
    helper  __divdf3, 3
    // ==, !=, < and <= take a not-a-number as above, > and >= as below, so
    // that gcc's test of each result gives IEEE's answer: true only for !=.
    helper  __eqdf2, 4
    .globl  __nedf2, __ltdf2, __ledf2, __gedf2
    .set    __nedf2, __eqdf2
    .set    __ltdf2, __eqdf2
    .set    __ledf2, __eqdf2
    helper  __gtdf2, 5
    .set    __gedf2, __gtdf2
    helper  __fixdfsi, 6
    helper  __fixunsdfsi, 7
    helper  __floatsidf, 8
    helper  __floatunsidf, 9
    // BP's busy-wait, compiled both ways (CMakeLists.txt): with a
    // coprocessor a pass is its own x87 instructions, no helper called.
    helper  _ZN4tone9busy_waitEd, 10

// The coprocessor's way. Start-up has set it to round to nearest with
// 53-bit precision.
x87_add:
    fldl    4(%esp)
    faddl   12(%esp)
    jmp     x87_result
x87_subtract:
    fldl    4(%esp)
    fsubl   12(%esp)
    jmp     x87_result
x87_multiply:
    fldl    4(%esp)
    fmull   12(%esp)
    jmp     x87_result
x87_divide:
    fldl    4(%esp)
    fdivl   12(%esp)
x87_result:                      // the argument slot holds it on the way
    fstpl   4(%esp)
    mov     4(%esp), %eax
    mov     8(%esp), %edx
    ret     $16

// -1, 0 or 1 as a is below, equal to or above b; unordered is 1 or -1.
// After SAHF the flags are those of a against b as for unsigned integers,
// with CF, ZF and PF all set when they are unordered.
x87_compare_unordered_above:
    fldl    12(%esp)
    fldl    4(%esp)
    fucompp
    fnstsw  %ax
    sahf
    mov     $1, %eax
    jp      1f
x87_order:
    mov     $0, %eax
    seta    %al
    sbb     $0, %eax
1:  ret     $16
x87_compare_unordered_below:
    fldl    12(%esp)
    fldl    4(%esp)
    fucompp
    fnstsw  %ax
    sahf
    jmp     x87_order

// Truncation: the rounding control set to chop for one store.
x87_to_uint32:                   // the low half of the 64-bit truncation
    fldl    4(%esp)
    fldcw   x87_chop
    fistpll 4(%esp)
    jmp     1f
x87_to_int32:
    fldl    4(%esp)
    fldcw   x87_chop
    fistpl  4(%esp)
1:  fldcw   fpu_control
    mov     4(%esp), %eax
    ret     $8

x87_from_int32:
    push    %eax
    push    %eax
    fildl   (%esp)
    jmp     1f
x87_from_uint32:
    push    $0
    push    %eax
    fildll  (%esp)
1:  fstpl   (%esp)
    pop     %eax
    pop     %edx
    ret

    .section .rodata.double_ops, "a"
x87_chop:
    .word   0x0E7F               // fpu_control with rounding toward zero

// The table's two fillings, in slot order.
    .globl  software_double_ops, software_double_ops_end
software_double_ops:
    .word   soft_add, soft_subtract, soft_multiply, soft_divide
    .word   soft_compare_unordered_above, soft_compare_unordered_below
    .word   soft_to_int32, soft_to_uint32, soft_from_int32, soft_from_uint32
    .word   soft_busy_wait
software_double_ops_end:

    .section .data.double_ops, "aw"
    .globl  double_ops
double_ops:
    .word   x87_add, x87_subtract, x87_multiply, x87_divide
    .word   x87_compare_unordered_above, x87_compare_unordered_below
    .word   x87_to_int32, x87_to_uint32, x87_from_int32, x87_from_uint32
    .word   x87_busy_wait
