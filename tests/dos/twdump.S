// TWDUMP.COM FILE: run by the batch after the program under test has
// ended, writes what text memory holds, without that program's help, to
// FILE: page 0's 4,000 bytes (B000:0000 in mode 7, else B800:0000), then
// the cursor's row and column, its shape (start and end line), the video
// mode, and the vectors of INT 1Bh, 23h and 24h (offset, segment each).
        .code16
        .text
        .globl _start
_start:
        // The name: the command tail past its blanks, up to its end.
        mov     $0x81, %si
1:      cmpb    $' ', (%si)
        jne     2f
        inc     %si
        jmp     1b
2:      mov     %si, %di
3:      cmpb    $0x0D, (%di)
        je      4f
        cmpb    $' ', (%di)
        je      4f
        inc     %di
        jmp     3b
4:      movb    $0, (%di)
        mov     %si, name
        mov     $0x0F, %ah
        int     $0x10
        mov     %al, mode
        mov     $0x03, %ah
        xor     %bh, %bh
        int     $0x10
        mov     %dh, cursor
        mov     %dl, cursor + 1
        mov     %ch, cursor + 2
        mov     %cl, cursor + 3
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        cld
        mov     $(0x1B * 4), %si
        mov     $vectors, %di
        mov     $2, %cx
        rep movsw
        mov     $(0x23 * 4), %si
        mov     $4, %cx
        rep movsw
        pop     %ds
        mov     $0x3C, %ah
        xor     %cx, %cx
        mov     name, %dx
        int     $0x21
        jc      .Lfail
        mov     %ax, %bx
        mov     $0xB800, %ax
        mov     mode, %dl
        and     $0x7F, %dl
        cmp     $7, %dl
        jne     1f
        mov     $0xB000, %ax
1:      push    %ds
        mov     %ax, %ds
        xor     %dx, %dx
        mov     $4000, %cx
        mov     $0x40, %ah
        int     $0x21
        pop     %ds
        jc      .Lfail
        mov     $17, %cx
        mov     $cursor, %dx
        mov     $0x40, %ah
        int     $0x21
        jc      .Lfail
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
.Lfail:
        mov     $0x4C01, %ax
        int     $0x21
        .data
name:   .word 0
cursor: .byte 0, 0, 0, 0
mode:   .byte 0
vectors: .word 0, 0, 0, 0, 0, 0
        .section .note.GNU-stack, "", @progbits
