// The first call of every delay-loaded function runs through binutils'
// tail-merge thunk, which saves the integer argument registers (rcx, rdx,
// r8, r9) around __delayLoadHelper2 but not xmm0-xmm3, where the x64
// calling convention passes the first four floating-point arguments. The
// helper itself clears xmm0 on every call and xmm1 on a DLL's first load
// (mingw-w64's code zeroes and fills structures with them), and LoadLibrary
// and GetProcAddress may use any volatile register. Without this, the first
// VarR8Pow(2.0, 10.0, ...) raises 0 to the 10th and the first GDI+ matrix
// loses its first element; the toolkit makes its one font with the size in
// xmm1.
//
// The link (cmake/SystemDlls.cmake) sends the thunks' calls here with
// --wrap=__delayLoadHelper2: the four registers are kept around the real
// helper, as the calling convention asks of the thunk. rax, the function's
// address, is what the helper returns.
//
// At entry the stack is 8 past a 16-byte boundary (a call); 0x68 bytes make
// it aligned again for the call below, with 32 bytes of shadow space under
// the saved registers.
asm(R"(
    .text
    .p2align 4
    .globl __wrap___delayLoadHelper2
    .def __wrap___delayLoadHelper2; .scl 2; .type 32; .endef
    .seh_proc __wrap___delayLoadHelper2
__wrap___delayLoadHelper2:
    subq $0x68, %rsp
    .seh_stackalloc 0x68
    .seh_endprologue
    movups %xmm0, 0x20(%rsp)
    movups %xmm1, 0x30(%rsp)
    movups %xmm2, 0x40(%rsp)
    movups %xmm3, 0x50(%rsp)
    call __real___delayLoadHelper2
    movups 0x20(%rsp), %xmm0
    movups 0x30(%rsp), %xmm1
    movups 0x40(%rsp), %xmm2
    movups 0x50(%rsp), %xmm3
    addq $0x68, %rsp
    ret
    .seh_endproc
)");
