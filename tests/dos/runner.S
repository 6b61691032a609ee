// RUNNER.COM: runs TONES.COM in DOSBox for the test harness and leaves what
// the harness cannot see from outside in files of the current folder:
//   SCREEN.BIN  the 4000 bytes of text-mode video memory after the run
//   STATUS.TXT  "<exit status> <termination type> <cursor row> <cursor column>",
//               or "exec-error <DOS error code>" when TONES.COM did not start
//   START.FLG   written just before TONES.COM starts: keys typed from then on
//               reach it (DOSBox drops the keys typed while it boots)
//   DONE.FLG    written last: the run is over
// Run as "RUNNER.COM S", it leaves TONES.COM a memory block too short for it
// (SHORT_BLOCK paragraphs), followed by a block of its own filled with a
// pattern for the 64 KB a program would reach from its PSP, and writes
//   GUARD.TXT   "untouched", or "changed" when the pattern or the DOS memory
//               control block in front of it was written
// 16-bit code throughout; nothing newer than an 8086 is needed.

    .code16
    .section .startup, "ax"
    .globl _start
_start:
    cld
    // A .COM owns all free memory: give back what lies above our segment,
    // or DOS has none left for the child. ES is our PSP here.
    mov     $0x4A, %ah
    mov     $0x1000, %bx                // 64 KB in paragraphs
    int     $0x21
    cmpb    $0, 0x80                    // a command tail: the short block
    je      1f
    call    leave_short_block
1:

    mov     $start_name, %dx
    mov     $done_text, %si
    mov     $2, %cx
    call    write_file

    mov     %cs, %ax
    mov     %ax, tail_segment
    mov     %ax, fcb1_segment
    mov     %ax, fcb2_segment
    mov     %sp, saved_sp               // DOS 2 kept no registers over EXEC
    mov     $exec_block, %bx            // ES:BX the parameter block
    mov     $program, %dx               // DS:DX the program's name
    mov     $0x4B00, %ax
    int     $0x21
    mov     %cs:saved_sp, %sp
    mov     %cs, %bx
    mov     %bx, %ss
    mov     %bx, %ds
    mov     %bx, %es
    cld
    jc      exec_failed

    mov     $0x4D, %ah                  // AL the child's status, AH how it ended
    int     $0x21
    mov     %ax, child_result
    mov     $0x03, %ah                  // cursor of page 0: DH row, DL column
    xor     %bh, %bh
    int     $0x10
    mov     %dx, cursor

    call    write_screen
    cmpw    $0, guard_block
    je      1f
    call    write_guard
1:  mov     $status_text, %di
    mov     child_result, %al
    call    put_decimal
    mov     child_result+1, %al
    call    put_decimal
    mov     cursor+1, %al
    call    put_decimal
    mov     cursor, %al
    call    put_decimal
    jmp     write_status

exec_failed:
    mov     %ax, child_result
    mov     $status_text, %di
    mov     $exec_error_text, %si
    mov     $exec_error_length, %cx
    rep movsb
    mov     child_result, %al
    call    put_decimal

write_status:
    movw    $0x0A0D, (%di)              // CR LF ends the line
    add     $2, %di
    sub     $status_text, %di
    mov     %di, %cx
    mov     $status_name, %dx
    mov     $status_text, %si
    call    write_file
    mov     $done_name, %dx
    mov     $done_text, %si
    mov     $2, %cx
    call    write_file
    mov     $0x4C00, %ax
    int     $0x21

// Leaves only SHORT_BLOCK paragraphs free, right below a guard block: takes
// the short block, then all the rest as the guard, fills the guard and keeps
// a copy of its memory control block, then gives the short block back.
// EXEC then finds that block the only free memory.
    .set SHORT_BLOCK, 0x400                 // 16 KB: less than .bss ends at
    .set GUARD_PATTERN, 0xA55A
leave_short_block:
    mov     $0x48, %ah
    mov     $SHORT_BLOCK, %bx
    int     $0x21
    mov     %ax, short_block
    mov     $0x48, %ah
    mov     $0xFFFF, %bx                // fails, with the largest block's size in BX
    int     $0x21
    mov     $0x48, %ah
    int     $0x21
    mov     %ax, guard_block
    mov     %ax, %es
    xor     %di, %di
    mov     $GUARD_PATTERN, %ax
    mov     $0x8000, %cx                // 64 KB in words
    rep stosw
    mov     guard_block, %ax
    dec     %ax
    push    %ds
    mov     %ax, %ds                    // the guard's memory control block
    xor     %si, %si
    mov     %cs, %ax
    mov     %ax, %es
    mov     $guard_mcb, %di
    mov     $16, %cx
    rep movsb
    pop     %ds
    mov     short_block, %es
    mov     $0x49, %ah
    int     $0x21
    mov     %cs, %ax
    mov     %ax, %es
    ret

// GUARD.TXT: whether the guard block and its control block are as left.
write_guard:
    mov     $guard_changed, %si
    mov     guard_block, %ax
    mov     %ax, %es
    xor     %di, %di
    mov     $GUARD_PATTERN, %ax
    mov     $0x8000, %cx
    repe scasw
    jne     1f
    mov     guard_block, %ax
    dec     %ax
    mov     %ax, %es
    xor     %di, %di
    push    %si
    mov     $guard_mcb, %si
    mov     $16, %cx
    repe cmpsb
    pop     %si
    jne     1f
    mov     $guard_untouched, %si
1:  mov     %cs, %ax
    mov     %ax, %es
    mov     $guard_name, %dx
    mov     $GUARD_TEXT_LENGTH, %cx
    jmp     write_file

// Video memory to SCREEN.BIN: B000 in mode 7 (monochrome), B800 otherwise.
write_screen:
    mov     $0x0F, %ah
    int     $0x10
    mov     $0xB800, %bx
    cmp     $7, %al
    jne     1f
    mov     $0xB000, %bx
1:  mov     $screen_name, %dx
    call    create_file
    push    %ds
    mov     %bx, %ds
    mov     %ax, %bx
    xor     %dx, %dx
    mov     $4000, %cx
    mov     $0x40, %ah
    int     $0x21
    pop     %ds
    mov     $0x3E, %ah
    int     $0x21
    ret

// Creates the file named at DS:DX; the handle comes back in AX.
create_file:
    push    %cx
    mov     $0x3C, %ah
    xor     %cx, %cx
    int     $0x21
    pop     %cx
    ret

// Writes CX bytes from DS:SI into a new file named at DS:DX.
write_file:
    call    create_file
    mov     %ax, %bx
    mov     %si, %dx
    mov     $0x40, %ah
    int     $0x21
    mov     $0x3E, %ah
    int     $0x21
    ret

// AL as decimal digits and a blank at ES:DI, DI moved past them.
put_decimal:
    xor     %ah, %ah
    mov     $10, %bl
    xor     %cx, %cx
1:  div     %bl                         // AL the quotient, AH the digit
    push    %ax
    inc     %cx
    xor     %ah, %ah
    test    %al, %al
    jnz     1b
2:  pop     %ax
    mov     %ah, %al
    add     $'0', %al
    stosb
    loop    2b
    mov     $' ', %al
    stosb
    ret

    .section .data, "aw"
program:        .asciz "TONES.COM"
screen_name:    .asciz "SCREEN.BIN"
status_name:    .asciz "STATUS.TXT"
done_name:      .asciz "DONE.FLG"
start_name:     .asciz "START.FLG"
guard_name:     .asciz "GUARD.TXT"
    .set GUARD_TEXT_LENGTH, 11
guard_untouched: .ascii "untouched\r\n"
guard_changed:  .ascii "changed  \r\n"
done_text:      .ascii "\r\n"
exec_error_text: .ascii "exec-error "
    .set exec_error_length, . - exec_error_text
empty_tail:     .byte 0, 0x0D
exec_block:                             // DOS EXEC (4B00h) parameter block
    .word 0                             // environment: a copy of ours
    .word empty_tail                    // command tail, far pointer
tail_segment:   .word 0
    .word 0x5C                          // the two FCBs of our own PSP
fcb1_segment:   .word 0
    .word 0x6C
fcb2_segment:   .word 0
saved_sp:       .word 0
child_result:   .word 0
cursor:         .word 0
short_block:    .word 0
guard_block:    .word 0
guard_mcb:      .fill 16, 1, 0
status_text:    .fill 40, 1, 0
