# CallRegister(RegisterCall*): see register_call.h. One call at a time; the state between the
# set-up and the record lives in statics, since every general register is in use for the call.

        .intel_syntax noprefix

        .data
        .p2align 2
block:      .long 0
entry:      .long 0
saved_esp:  .long 0
esp_before: .long 0
after_eax:  .long 0
after_ebx:  .long 0
after_esi:  .long 0
after_edi:  .long 0
after_ebp:  .long 0
after_esp:  .long 0
after_flags: .long 0
own_mxcsr:  .long 0
environment: .space 28
own_cw:     .word 0

        .text
        .globl _CallRegister
        .def _CallRegister; .scl 2; .type 32; .endef
_CallRegister:
        push ebp
        push ebx
        push esi
        push edi
        mov eax, [esp + 20]
        mov [block], eax
        mov ecx, [eax]
        mov [entry], ecx
        mov [saved_esp], esp

        # The host's floating-point state: an empty x87 stack, its control word and MXCSR.
        fnstcw [own_cw]
        stmxcsr [own_mxcsr]
        fninit
        fldcw [eax + 20]
        ldmxcsr [eax + 24]
        fnstcw [eax + 56]
        stmxcsr [eax + 64]

        and esp, -16
        sub esp, [eax + 16]
        mov [esp_before], esp
        mov ebx, 0xB0B1B2B3
        mov esi, 0x51525354
        mov edi, 0xD1D2D3D4
        mov ebp, 0xEBEBEBE0
        cld
        mov edx, [eax + 8]
        mov ecx, [eax + 12]
        mov eax, [eax + 4]
        # AT&T form: clang's Intel-syntax parser takes "call dword ptr [entry]" for a direct call.
        .att_syntax
        call *entry
        .intel_syntax noprefix

        mov [after_eax], eax
        mov [after_esp], esp
        mov [after_ebx], ebx
        mov [after_esi], esi
        mov [after_edi], edi
        mov [after_ebp], ebp
        pushfd
        pop dword ptr [after_flags]

        mov eax, [block]
        # The control word first: FNSTENV masks every exception once it has stored.
        fnstcw [eax + 58]
        fnstsw [eax + 60]
        fnstenv [environment]
        mov cx, [environment + 8]
        mov [eax + 62], cx
        stmxcsr [eax + 68]

        mov ecx, [after_eax]
        mov [eax + 28], ecx
        mov ecx, [after_ebx]
        mov [eax + 32], ecx
        mov ecx, [after_esi]
        mov [eax + 36], ecx
        mov ecx, [after_edi]
        mov [eax + 40], ecx
        mov ecx, [after_ebp]
        mov [eax + 44], ecx
        mov ecx, [after_esp]
        sub ecx, [esp_before]
        mov [eax + 48], ecx
        mov ecx, [after_flags]
        mov [eax + 52], ecx

        fninit
        fldcw [own_cw]
        ldmxcsr [own_mxcsr]
        mov esp, [saved_esp]
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret
