# What code that computes the network's floats must be compiled with, whoever builds it and with
# whatever flags: every product and sum rounded as written, to float or double as the code says.
# - No contraction of a multiply and an add into one fused operation, and no reassociation.
# - On 32-bit x86, SSE2 arithmetic: the x87 unit would keep intermediate values in its wider
#   registers and round them differently.
# The flags below are for the compilers that take GCC's options (HASHNET_GCC_LIKE, in
# warnings.cmake). MSVC, which is not tested, gives both by default from Visual Studio 2022 17.0
# on: /fp:precise without /fp:contract (earlier versions contract under /fp:precise), and SSE2
# on x86 (/arch:SSE2). /fp:fast, /fp:contract or /arch:IA32 in a caller's flags would break them.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^([iI][3-6]86|x86|X86|x86_64|AMD64|amd64)$")
  set(HASHNET_X86_32 TRUE)
else()
  set(HASHNET_X86_32 FALSE)
endif()

function(hashnet_exact_arithmetic target)
  target_compile_options(${target} PRIVATE "$<${HASHNET_GCC_LIKE}:-ffp-contract=off>")
  if(HASHNET_X86_32)
    target_compile_options(${target} PRIVATE "$<${HASHNET_GCC_LIKE}:-msse2;-mfpmath=sse>")
  endif()
endfunction()
