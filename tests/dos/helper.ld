/* A small .COM of the test's own. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.text*) }
  .data : { *(.data*) *(.bss*) }
  /DISCARD/ : { *(.note*) }
}
