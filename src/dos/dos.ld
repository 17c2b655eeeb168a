/* A .COM: one segment, loaded at offset 100h after the PSP. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  dos_command_tail = 0x80;
  . = 0x100;
  .text : { *(.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
  }
  __file_end = .;
  .bss (NOLOAD) : { . = ALIGN(16); __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
  . = ALIGN(16);
  /* The deepest call, a save's check of a leftover, takes about 7 KiB;
     the BIOS and hardware interrupts run on this stack too. */
  . += 12288;
  __stack_top = .;
  __paragraphs = (__stack_top + 15) / 16;
  /* 60,001 bytes, rounded up to whole paragraphs. */
  __image_paragraphs = (60001 + 15) / 16;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) *(.debug*) }
}
/* Every near address must be a 16-bit offset: a real 386 faults beyond. */
ASSERT(__stack_top <= 0xFFF0, "the program, its data and stack no longer fit one segment")
ASSERT(__file_end - 0x100 <= 32768, "the program is larger than 32 KiB")
/* The program's block and the image's segment: at most 128 KiB in all. */
ASSERT((__paragraphs + __image_paragraphs) * 16 <= 131072, "the program needs more than 128 KiB")
