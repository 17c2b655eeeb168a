// TWHOOK.COM [V hh] [R] [B n]: what the tests need of a real PC that
// DOSBox doesn't do.
//   V hh  sets video mode hh (hex) first, as another program may have left it.
//   R     stays resident on INT 21h and refuses, with error 5 as MS-DOS does,
//         to open for writing (3Dh), create over (3Ch) or delete (41h) a file
//         whose read-only attribute is set; DOSBox's DOS doesn't.
//   B n   stays resident on INT 16h and delivers a Ctrl-Break as the BIOS
//         does the nth time a program finds the keyboard buffer empty
//         (AH=01h): the buffer emptied, bit 7 of 0040:0071 set, INT 1Bh
//         called, key 0000h stored. DOSBox 0.74's keyboard does nothing on
//         Ctrl-Break.
        .code16
        .text
        .globl _start
_start:
        jmp     main

old21:  .word 0, 0
old16:  .word 0, 0
break_at: .word 0
empties: .word 0

// Calls the handler that was there before, as an interrupt would.
.macro CALL_OLD vector
        pushf
        lcall   *%cs:\vector
.endm

hook21:
        cmp     $0x3D, %ah
        jne     1f
        test    $0x03, %al
        jnz     .Lcheck
        jmp     .Lpass21
1:      cmp     $0x3C, %ah
        je      .Lcheck
        cmp     $0x41, %ah
        je      .Lcheck
.Lpass21:
        ljmp    *%cs:old21
.Lcheck:
        push    %ax
        push    %cx
        mov     $0x4300, %ax            // the file's attributes, DS:DX its name
        CALL_OLD old21
        jc      .Lnot_marked            // no such file: DOS answers itself
        test    $0x01, %cl
        jz      .Lnot_marked
        pop     %cx
        pop     %ax
        push    %bp
        mov     %sp, %bp
        orw     $0x0001, 6(%bp)         // carry in the caller's flags
        pop     %bp
        mov     $5, %ax
        iret
.Lnot_marked:
        pop     %cx
        pop     %ax
        jmp     .Lpass21

hook16:
        cmp     $0x01, %ah
        jne     .Lpass16
        CALL_OLD old16
        jnz     .Lreturn16              // a key waits
        incw    %cs:empties
        push    %ax
        mov     %cs:empties, %ax
        cmp     %cs:break_at, %ax
        pop     %ax
        jne     .Lempty16
        push    %ds
        push    %ax
        push    %cx
        mov     $0x40, %ax
        mov     %ax, %ds
        cli
        mov     0x1A, %ax               // the buffer emptied: tail = head
        mov     %ax, 0x1C
        sti
        orb     $0x80, 0x71
        int     $0x1B
        mov     $0x05, %ah
        xor     %cx, %cx
        CALL_OLD old16
        pop     %cx
        pop     %ax
        pop     %ds
        mov     $0x01, %ah
        CALL_OLD old16
.Lreturn16:
        // The zero flag as the BIOS left it, in the caller's flags.
        push    %bp
        mov     %sp, %bp
        push    %ax
        pushf
        pop     %ax
        and     $0x0040, %ax
        andw    $0xFFBF, 6(%bp)
        or      %ax, 6(%bp)
        pop     %ax
        pop     %bp
        iret
.Lempty16:
        push    %bp
        mov     %sp, %bp
        orw     $0x0040, 6(%bp)
        pop     %bp
        iret
.Lpass16:
        ljmp    *%cs:old16

resident_end:

// Hex number at DS:SI into AX, past blanks.
hex:
        xor     %ax, %ax
        xor     %bx, %bx
1:      mov     (%si), %bl
        cmp     $' ', %bl
        jne     2f
        inc     %si
        jmp     1b
2:      mov     (%si), %bl
        cmp     $'0', %bl
        jb      4f
        cmp     $'9', %bl
        jbe     3f
        or      $0x20, %bl
        cmp     $'a', %bl
        jb      4f
        cmp     $'f', %bl
        ja      4f
        sub     $('a' - 10 - '0'), %bl
3:      sub     $'0', %bl
        shl     $4, %ax
        or      %bx, %ax
        inc     %si
        jmp     2b
4:      ret

main:
        mov     $0x81, %si
        xor     %di, %di                // bit 0: INT 21h hooked, bit 1: INT 16h
.Lword:
        lodsb
        cmp     $0x0D, %al
        je      .Ldone
        or      $0x20, %al
        cmp     $'v', %al
        jne     1f
        call    hex
        xor     %ah, %ah
        int     $0x10
        jmp     .Lword
1:      cmp     $'r', %al
        jne     2f
        mov     $0x3521, %ax
        int     $0x21
        mov     %bx, old21
        mov     %es, old21 + 2
        mov     $0x2521, %ax
        mov     $hook21, %dx
        int     $0x21
        or      $1, %di
        jmp     .Lword
2:      cmp     $'b', %al
        jne     .Lword
        call    hex
        mov     %ax, break_at
        mov     $0x3516, %ax
        int     $0x21
        mov     %bx, old16
        mov     %es, old16 + 2
        mov     $0x2516, %ax
        mov     $hook16, %dx
        int     $0x21
        or      $2, %di
        jmp     .Lword
.Ldone:
        test    %di, %di
        jz      .Lquit
        mov     $((resident_end - _start + 0x100 + 15) / 16), %dx
        mov     $0x3100, %ax
        int     $0x21
.Lquit:
        mov     $0x4C00, %ax
        int     $0x21
        .section .note.GNU-stack, "", @progbits
