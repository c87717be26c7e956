# The host's calling convention, bound once for every compiler.
#
# The host passes up to three arguments in EAX, EDX and ECX, puts nothing on the stack and removes
# nothing from it, keeps only 4-byte stack alignment, and expects EBX, ESI, EDI and EBP back
# unchanged, the direction flag clear and a byte result in AL. Each thunk hands the three
# registers, whole, to a cdecl function on a 16-byte aligned stack with the direction flag clear
# (what compiled code assumes), and returns that function's EAX. The cdecl callee keeps EBX, ESI
# and EDI; the thunk keeps EBP.

        .intel_syntax noprefix
        .text

.macro ENTRY name
        .globl _\name
        .def _\name; .scl 2; .type 32; .endef
        .p2align 4
_\name:
        push ebp
        mov ebp, esp
        and esp, -16
        sub esp, 4
        push ecx
        push edx
        push eax
        cld
        call _Entry\name
        mov esp, ebp
        pop ebp
        ret
.endm

        ENTRY NumInputs
        ENTRY NumOutputs
        ENTRY InputName
        ENTRY OutputName
        ENTRY SimStart
        ENTRY Calculate
        ENTRY SimStop
        ENTRY Configure
