# The DOS build's flag set, in one place. Never sanitizers or hardening: there
# is no runtime for them, and each would add code or break the flat .COM.

set(TONES_DOS_COMPILE_FLAGS
  -m16                             # 16-bit real-mode code (32-bit ABI, operand and address prefixes)
  -march=i386                      # nothing newer than an 80386
  -msoft-float                     # doubles through helpers: the coprocessor's or software (double_ops.S)
  -mregparm=3                      # integer arguments in registers: 800 bytes smaller ...
  -mrtd                            # ... and the callee removing those on the stack: 160 more
  -malign-data=abi                 # no 32-byte alignment for tables: there is no vector unit
  -fno-inline-functions-called-once  # smaller still, here
  -Oz                              # smallest code: the whole program must fit in one 64 KB segment
  -fomit-frame-pointer             # no EBP frames (-Oz keeps them for -m16): 184 bytes smaller
  -ffreestanding                   # no hosted C library behind the program
  -fno-exceptions                  # no unwinder on DOS
  -fno-rtti                        # no type_info: nothing asks for it
  -fno-pic                         # absolute addresses: a .COM is loaded at a fixed offset
  -fno-asynchronous-unwind-tables  # no .eh_frame to carry
  -fno-unwind-tables               #
  -fno-stack-protector             # no canary runtime (__stack_chk_fail)
  -fcf-protection=none             # no endbr32: it is a multi-byte NOP only CET-era CPUs know
  -fno-threadsafe-statics          # one thread; no __cxa_guard_* runtime
  -fno-use-cxa-atexit              # no __cxa_atexit; a static needing a destructor fails to link
  -ffunction-sections              # one section per function and object ...
  -fdata-sections                  # ... so --gc-sections drops what is unused
)

set(TONES_DOS_LINK_FLAGS
  -m16                        # the same ABI for the driver's view of the link
  -nostdlib                   # no crt files, no C library, no host libgcc (it is 32-bit code)
  -static                     # nothing to resolve at load time on DOS
  -no-pie                     # Debian's g++ links position-independent by default
  -Wl,--gc-sections           # drop every section nothing refers to
  -Wl,--build-id=none         # no .note.gnu.build-id in the image
  -Wl,--no-warn-rwx-segments  # one segment for code, data and stack is what a .COM is
  -Wl,-z,noexecstack          # no .note.GNU-stack question for the assembler objects
)
