/* A DOS .COM program: DOS loads the file at offset 100h of one segment (after the PSP) and sets
   CS = DS = ES = SS to it, so code, data and BSS share that segment. The file is the raw image
   from 100h to the end of the initialised data; BSS follows it in memory and the startup zeroes
   it. The stack lives at the top of the segment, where DOS points SP. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.dos_start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  __end = .;
  /* The stack needs room below the top of the segment. */
  ASSERT(__end <= 0xF000, "the program leaves less than 4 KiB for the stack in its 64 KiB segment")

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) *(.gnu*) *(.interp)
  }
}
