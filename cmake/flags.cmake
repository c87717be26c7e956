# Code that works on the host's numbers must not touch the x87 or SSE units: the host may run
# with x87 exceptions unmasked. GCC enforces it: any floating point becomes a compile error.
# Clang has no such switch for x86 (its -mno-80387 trips over the C++ library's headers), so
# with clang only SSE is refused here; tools/check-no-fpu scans the finished DLL either way.
function(brovant_no_fpu target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -mgeneral-regs-only)
  else()
    target_compile_options(${target} PRIVATE -mno-sse -mno-mmx)
  endif()
endfunction()

# What goes into the DLL: no exceptions or RTTI to cross the host's boundary, and no trace of
# the folders it was built in.
function(brovant_dll_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
endfunction()
