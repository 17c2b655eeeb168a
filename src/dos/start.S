// Where DOS enters the program (a .COM: CS = DS = ES = SS = the PSP's
// segment, IP = 100h). The processor check runs first and uses nothing
// beyond the 8086; only after it passes does any 32-bit instruction run.
        .code16
        .section .start, "ax"
        .globl _start
_start:
        // Bits 12-15 of FLAGS: always set on an 8086 or 80186, always clear
        // on a 286 in real mode; a 386 lets a program change them.
        pushf
        pop     %cx
        mov     %cx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lold_processor
        mov     %cx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0x7000, %ax
        jz      .Lold_processor

        // The program's own block: code, data and stack, far less than the
        // 64 KiB DOS gives a .COM; the rest goes back to DOS.
        mov     $__paragraphs, %bx
        mov     %cs:2, %ax              // the PSP: the segment past our memory
        mov     %cs, %dx
        sub     %dx, %ax
        cmp     %bx, %ax
        jb      .Lno_memory
        mov     $0x4A, %ah
        int     $0x21
        jc      .Lno_memory
        // The target's image in a segment of its own.
        mov     $__image_paragraphs, %bx
        mov     $0x48, %ah
        int     $0x21
        jc      .Lno_memory
        mov     %ax, dos_image_segment

        // From here on 32-bit registers: the stack at the top of our block,
        // the high halves clear, as the compiler's code expects.
        cli
        movl    $__stack_top, %esp
        sti
        xorl    %ebp, %ebp
        cld
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        rep stosb
        calll   DosMain
        // DosMain ends the run itself; this is never reached.
        movb    $0x4C, %ah
        int     $0x21

.Lold_processor:
        mov     $dos_old_processor_text, %dx
        jmp     .Lrefuse
.Lno_memory:
        mov     $dos_no_memory_text, %dx
.Lrefuse:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

// extern "C" void dos_interrupt(uint8_t number, DosRegs* regs)
// Loads the registers, calls the interrupt, stores them and the flags back.
        .text
        .globl dos_interrupt
dos_interrupt:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        push    %ds
        push    %es
        movb    8(%ebp), %al
        movb    %al, .Lnumber + 1
        jmp     .Lpatched               // a jump empties the prefetch queue
.Lpatched:
        movl    12(%ebp), %ebx
        push    %bx
        mov     0(%bx), %ax
        mov     4(%bx), %cx
        mov     6(%bx), %dx
        mov     8(%bx), %si
        mov     10(%bx), %di
        mov     14(%bx), %es
        pushw   12(%bx)
        mov     2(%bx), %bx
        pop     %ds
.Lnumber:
        int     $0x21
        mov     %bx, %cs:.Lsaved_bx
        mov     %ds, %cs:.Lsaved_ds
        pushf
        popw    %cs:.Lsaved_flags
        push    %cs
        pop     %ds
        pop     %bx
        mov     %ax, 0(%bx)
        mov     %cx, 4(%bx)
        mov     %dx, 6(%bx)
        mov     %si, 8(%bx)
        mov     %di, 10(%bx)
        mov     %es, 14(%bx)
        mov     .Lsaved_bx, %ax
        mov     %ax, 2(%bx)
        mov     .Lsaved_ds, %ax
        mov     %ax, 12(%bx)
        mov     .Lsaved_flags, %ax
        mov     %ax, 16(%bx)
        pop     %es
        pop     %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// INT 1Bh (the BIOS's Ctrl-Break) and INT 23h (DOS's): marked only; the
// program acts on the mark at its next key read or output.
        .globl dos_break_handler
dos_break_handler:
        movb    $1, %cs:dos_break_flag
        iret

// INT 24h: every critical error fails the call that met it, so a
// write-protected or full disk comes back as an error code.
        .globl dos_critical_handler
dos_critical_handler:
        movb    $1, %cs:dos_critical_seen
        movb    $3, %al
        iret

        .data
        .globl dos_break_flag, dos_critical_seen, dos_image_segment
dos_break_flag:         .byte 0
dos_critical_seen:      .byte 0
        .balign 2
dos_image_segment:      .word 0
.Lsaved_bx:             .word 0
.Lsaved_ds:             .word 0
.Lsaved_flags:          .word 0

        .section .note.GNU-stack, "", @progbits
