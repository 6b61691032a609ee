/* A flat .COM: one 64 KB segment, the image loaded at offset 0x100 behind the
   PSP, code first with the start-up code at the very start, then constants,
   constructors and data; .bss and the stack follow in memory but not in the
   file. The ELF is turned into the file by objcopy -O binary. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.startup))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : {
    *(.data .data.* .data.rel.ro .data.rel.ro.*)
  }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  /* The least stack the program runs with. */
  __stack_floor = __bss_end + 4096;

  /* Static destructors never run: the program ends through DOS. */
  /DISCARD/ : {
    *(.fini_array .fini_array.* .ctors .dtors)
    *(.comment .note .note.* .eh_frame .eh_frame_hdr)
    *(.debug .debug_*)
  }
}

ASSERT(__stack_floor <= 0xFFFE, "the program and its stack do not fit in one 64 KB segment")
