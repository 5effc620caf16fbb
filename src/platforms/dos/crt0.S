// Start-up of a tiny-model .COM program. DOS enters at offset 100h with CS = DS = ES = SS = the
// PSP's segment and SP at the top of the memory it gave us (FFFEh when 64 KiB are free).
        .code16
        .section .text.dos_start, "ax", @progbits
        .globl  _start
_start:
        cld
        // Code built with -m16 addresses the stack through ESP and EBP: their upper halves must
        // be zero, which DOS does not promise.
        movzwl  %sp, %esp
        xorl    %ebp, %ebp

        // DOS does not clear the memory after the image, so BSS starts with whatever was there.
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb %al, %es:(%edi)

        // Static objects, in link order. The callee keeps ESI (the i386 calling convention).
        movl    $__init_array_start, %esi
1:      cmpl    $__init_array_end, %esi
        jae     2f
        calll   *(%esi)
        addl    $4, %esi
        jmp     1b
2:
        // int dosMain(const char* tail, unsigned length): the command tail at PSP:81h, its
        // length (the closing CR not counted) at PSP:80h.
        movzbl  0x80, %eax
        pushl   %eax
        pushl   $0x81
        calll   dosMain
        movb    $0x4c, %ah
        int     $0x21
