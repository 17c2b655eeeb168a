// TWKEYS.COM WORD...: puts each key word (hex, scan code high, character
// low, e.g. 1E61 for a) into the BIOS keyboard buffer through INT 16h
// AH=05h, before the program under test starts. Status 1 when one didn't fit.
        .code16
        .text
        .globl _start
_start:
        mov     $0x81, %si
        xor     %bl, %bl                // status
.Lnext:
        xor     %dx, %dx                // the word
        xor     %cl, %cl                // digits seen
.Ldigit:
        lodsb
        cmp     $'0', %al
        jb      .Lend_word
        cmp     $'9', %al
        jbe     .Lnum
        or      $0x20, %al
        cmp     $'a', %al
        jb      .Lend_word
        cmp     $'f', %al
        ja      .Lend_word
        sub     $('a' - 10), %al
        jmp     .Ladd
.Lnum:
        sub     $'0', %al
.Ladd:
        shl     $4, %dx
        or      %al, %dl
        inc     %cl
        jmp     .Ldigit
.Lend_word:
        mov     %al, %bh                // the byte that ended it
        test    %cl, %cl
        jz      .Lskip
        push    %bx
        mov     %dx, %cx
        mov     $0x05, %ah
        int     $0x16
        pop     %bx
        test    %al, %al
        jz      .Lskip
        mov     $1, %bl
.Lskip:
        cmp     $0x0D, %bh
        jne     .Lnext
        mov     %bl, %al
        mov     $0x4C, %ah
        int     $0x21
        .section .note.GNU-stack, "", @progbits
