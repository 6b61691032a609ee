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
// With a C in its command tail (as "RUNNER.COM C" or "RUNNER.COM S C"), it
// records the sound of the run as DOSBox-X's mixer makes it, in the emulated
// PC's own time: the emulator's integration device (I/O ports 28h-2Ah)
// writes each mixed sample into an extended-memory block taken from XMS,
// from just before TONES.COM starts to just after it ends, and RUNNER.COM
// writes out
//   SOUND.CAP   the samples: 16-bit signed, left and right
//   CAPINFO.BIN the mixer's format register (rate in bits 0-19) and the
//               capture's control register when it stopped (bit 0 clear: the
//               block ran full; bit 3: an error), both 32-bit little-endian
// No capture (no XMS, no block, no integration device) leaves neither file.
// 16-bit code throughout; nothing newer than an 8086 is needed.

    .code16
    // An 8086's instructions only: a conditional jump too far for a byte becomes
    // the opposite jump over a near one, not the 386's long form.
    .arch i8086, jumps
    .section .startup, "ax"
    .globl _start
_start:
    cld
    // A .COM owns all free memory: give back what lies above our segment,
    // or DOS has none left for the child. ES is our PSP here.
    mov     $0x4A, %ah
    mov     $0x1000, %bx                // 64 KB in paragraphs
    int     $0x21
    mov     $'S', %al                   // S in the command tail: the short block
    call    in_tail
    jne     1f
    call    leave_short_block
1:  mov     $'C', %al                   // C: record the sound
    call    in_tail
    jne     1f
    call    capture_start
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
    push    %ax                         // EXEC's error code and carry
    pushf
    call    capture_stop                // the child's sound, and no more
    popf
    pop     %ax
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
    call    capture_save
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

// ZF set when the command tail holds the letter in AL.
in_tail:
    mov     $0x81, %di
    xor     %ch, %ch
    mov     0x80, %cl
    jcxz    1f
    repne scasb
    ret
1:  or      $1, %cl                     // an empty tail: ZF clear
    ret

// The integration device's registers are 32 bits wide, sent and read a byte
// at a time, lowest first: the index at port 28h, the data at 29h; a command
// 0 to port 2Ah starts both at their first byte again.
    .set ID_INDEX, 0x28
    .set ID_DATA, 0x29
    .set ID_COMMAND, 0x2A
    .set ID_MIXER_FORMAT, 0x5158494D    // 'MIXQ'
    .set ID_MIXER_CONTROL, 0x4358494D   // 'MIXC': bit 0 on, bit 1 to memory
    .set ID_MIXER_POSITION, 0x5058494D  // 'MIXP': the next byte written
    .set ID_MIXER_BEGIN, 0x4258494D     // 'MIXB'
    .set ID_MIXER_END, 0x4558494D       // 'MIXE': the first byte past the block
    .set ID_IDENTITY, 0xD05B0740        // what register 0 reads
// Register DX:AX selected.
id_select:
    push    %dx
    push    %ax
    mov     $ID_COMMAND, %dx
    xor     %al, %al
    out     %al, %dx
    mov     $ID_INDEX, %dx
    pop     %ax
    out     %al, %dx
    mov     %ah, %al
    out     %al, %dx
    pop     %ax
    out     %al, %dx
    mov     %ah, %al
    out     %al, %dx
    ret
// The selected register set to DX:AX; its fourth byte makes the write.
id_write:
    mov     %dx, %cx
    mov     $ID_DATA, %dx
    out     %al, %dx
    mov     %ah, %al
    out     %al, %dx
    mov     %cl, %al
    out     %al, %dx
    mov     %ch, %al
    out     %al, %dx
    ret
// The selected register read into DX:AX; its first byte makes the read.
id_read:
    mov     $ID_DATA, %dx
    in      %dx, %al
    mov     %al, %cl
    in      %dx, %al
    mov     %al, %ch
    in      %dx, %al
    mov     %al, %bl
    in      %dx, %al
    mov     %al, %bh
    mov     %cx, %ax
    mov     %bx, %dx
    ret
// Register DI:SI set to DX:AX.
id_set:
    push    %dx
    push    %ax
    mov     %si, %ax
    mov     %di, %dx
    call    id_select
    pop     %ax
    pop     %dx
    jmp     id_write
// Register DI:SI read into DX:AX.
id_get:
    mov     %si, %ax
    mov     %di, %dx
    call    id_select
    jmp     id_read

    .set CAPTURE_KB, 12288              // 64 s of 48 kHz stereo, 16-bit
capture_start:
    mov     $0x4300, %ax                // an XMS driver?
    int     $0x2F
    cmp     $0x80, %al
    jne     9f
    mov     $0x4310, %ax                // its entry point in ES:BX
    int     $0x2F
    mov     %bx, xms_entry
    mov     %es, xms_entry+2
    mov     %cs, %ax
    mov     %ax, %es
    mov     $0x09, %ah                  // a block of DX KB; its handle in DX
    mov     $CAPTURE_KB, %dx
    lcall   *xms_entry
    test    %ax, %ax
    jz      9f
    mov     %dx, capture_handle
    mov     $0x0C, %ah                  // locked: its address in DX:BX
    lcall   *xms_entry
    test    %ax, %ax
    jz      9f
    mov     %bx, capture_begin
    mov     %dx, capture_begin+2
    xor     %ax, %ax                    // the integration device?
    xor     %dx, %dx
    call    id_select
    call    id_read
    cmp     $(ID_IDENTITY & 0xFFFF), %ax
    jne     9f
    cmp     $(ID_IDENTITY >> 16), %dx
    jne     9f
    mov     $(ID_MIXER_CONTROL & 0xFFFF), %si
    mov     $(ID_MIXER_CONTROL >> 16), %di
    xor     %ax, %ax                    // off, the error bit cleared
    xor     %dx, %dx
    call    id_set
    mov     $(ID_MIXER_POSITION & 0xFFFF), %si
    mov     $(ID_MIXER_POSITION >> 16), %di
    mov     capture_begin, %ax
    mov     capture_begin+2, %dx
    call    id_set
    mov     $(ID_MIXER_BEGIN & 0xFFFF), %si
    mov     $(ID_MIXER_BEGIN >> 16), %di
    mov     capture_begin, %ax
    mov     capture_begin+2, %dx
    call    id_set
    mov     $(ID_MIXER_END & 0xFFFF), %si
    mov     $(ID_MIXER_END >> 16), %di
    mov     capture_begin, %ax
    mov     capture_begin+2, %dx
    add     $(CAPTURE_KB * 1024 & 0xFFFF), %ax
    adc     $(CAPTURE_KB * 1024 >> 16), %dx
    call    id_set
    mov     $(ID_MIXER_CONTROL & 0xFFFF), %si
    mov     $(ID_MIXER_CONTROL >> 16), %di
    mov     $3, %ax
    xor     %dx, %dx
    call    id_set
    movb    $1, capturing
9:  mov     %cs, %ax
    mov     %ax, %es
    ret

// Stops the capture, keeping where it stopped and how.
capture_stop:
    cmpb    $0, capturing
    je      9f
    mov     $(ID_MIXER_CONTROL & 0xFFFF), %si
    mov     $(ID_MIXER_CONTROL >> 16), %di
    call    id_get
    mov     %ax, capture_info+4
    mov     %dx, capture_info+6
    mov     $(ID_MIXER_CONTROL & 0xFFFF), %si
    mov     $(ID_MIXER_CONTROL >> 16), %di
    xor     %ax, %ax
    xor     %dx, %dx
    call    id_set
    mov     $(ID_MIXER_POSITION & 0xFFFF), %si
    mov     $(ID_MIXER_POSITION >> 16), %di
    call    id_get
    sub     capture_begin, %ax          // bytes written
    sbb     capture_begin+2, %dx
    mov     %ax, capture_left
    mov     %dx, capture_left+2
    mov     $(ID_MIXER_FORMAT & 0xFFFF), %si
    mov     $(ID_MIXER_FORMAT >> 16), %di
    call    id_get
    mov     %ax, capture_info
    mov     %dx, capture_info+2
9:  ret

// SOUND.CAP from the block, through a buffer of CHUNK bytes in memory of its
// own, then CAPINFO.BIN. The guard block, checked by now, gives the memory back.
    .set CHUNK, 0x8000
capture_save:
    cmpb    $0, capturing
    je      9f
    mov     guard_block, %ax
    test    %ax, %ax
    jz      1f
    mov     %ax, %es
    mov     $0x49, %ah
    int     $0x21
    mov     %cs, %ax
    mov     %ax, %es
1:  mov     $0x48, %ah
    mov     $(CHUNK / 16), %bx
    int     $0x21
    jc      9f
    mov     %ax, move_to+2
    mov     $sound_name, %dx
    call    create_file
    mov     %ax, %bx                    // the handle, kept in BX throughout
1:  mov     capture_left, %ax
    mov     capture_left+2, %dx
    mov     %ax, %cx
    or      %dx, %cx
    jz      3f
    mov     $CHUNK, %cx
    test    %dx, %dx
    jnz     2f
    cmp     %cx, %ax
    jae     2f
    mov     %ax, %cx
2:  sub     %cx, capture_left
    sbbw    $0, capture_left+2
    mov     %cx, move_length
    push    %bx
    push    %cx
    mov     capture_handle, %ax
    mov     %ax, move_from_handle
    mov     $move_block, %si
    mov     $0x0B, %ah
    lcall   *xms_entry
    pop     %cx
    pop     %bx
    add     %cx, move_from
    adcw    $0, move_from+2
    push    %ds
    mov     move_to+2, %ds
    xor     %dx, %dx
    mov     $0x40, %ah
    int     $0x21
    pop     %ds
    jmp     1b
3:  mov     $0x3E, %ah
    int     $0x21
    mov     $capinfo_name, %dx
    mov     $capture_info, %si
    mov     $8, %cx
    call    write_file
9:  ret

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
sound_name:     .asciz "SOUND.CAP"
capinfo_name:   .asciz "CAPINFO.BIN"
capturing:      .byte 0
    .balign 2
xms_entry:      .word 0, 0
capture_handle: .word 0
capture_begin:  .word 0, 0
capture_left:   .word 0, 0
capture_info:   .word 0, 0, 0, 0
move_block:                             // XMS move (0Bh): block to buffer
move_length:    .word 0, 0
move_from_handle: .word 0
move_from:      .word 0, 0              // offset into the block
    .word 0                             // to conventional memory, at
move_to:        .word 0, 0              // offset, segment
saved_sp:       .word 0
child_result:   .word 0
cursor:         .word 0
short_block:    .word 0
guard_block:    .word 0
guard_mcb:      .fill 16, 1, 0
status_text:    .fill 40, 1, 0
