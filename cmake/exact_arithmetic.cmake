# What code that computes the network's floats must be compiled with, whoever builds it and with
# whatever flags: every product and sum rounded as written, to float or double as the code says.
# - No contraction of a multiply and an add into one fused operation, and no reassociation.
# - NaN, infinities, signed zeros and subnormals taken as they are: the activation tests for NaN
#   before it indexes its table, and a sum may be infinite or -0.
# - On x86, SSE2 arithmetic: the x87 unit would keep intermediate values in its wider registers
#   and round them differently.
# These options are target options, so they come after CMAKE_CXX_FLAGS, CMAKE_CXX_FLAGS_<CONFIG>
# and the directory's options on every compile line, and undo what an embedder's flags (-ffast-math,
# -Ofast, -ffp-contract=fast, -funsafe-math-optimizations and its parts, -mfpmath=387) turn on:
# - -fno-fast-math turns off, with GCC 12 and Clang 14 alike, every flag that -ffast-math and
#   -Ofast set and each of them given alone: -funsafe-math-optimizations, -fassociative-math,
#   -freciprocal-math, -fno-signed-zeros, -fno-trapping-math, -ffinite-math-only (Clang's
#   -fno-honor-nans and -fno-honor-infinities), -fno-math-errno and Clang's -fapprox-func.
# - It leaves contraction on ("on" with Clang, as it was with GCC), so -ffp-contract=off follows.
#   Clang warns when -fno-fast-math moves a "fast" contraction to "on" (an error under
#   -Werror); an -ffp-contract=off before it leaves nothing "fast" to move.
# - Clang keeps the denormal mode that -Ofast sets (preserve-sign, which lets the optimiser
#   assume that subnormal doubles read as zero): -fdenormal-fp-math=ieee.
# - GCC keeps -fexcess-precision=fast and -fcx-limited-range. The first only matters for x87
#   arithmetic, which -mfpmath=sse replaces (GCC 12 rejects -fexcess-precision=standard for C++);
#   the second only for complex arithmetic, which the component has none of.
# - GCC's -fsingle-precision-constant, not part of -ffast-math, would round double constants
#   (the activation's) to float: -fno-single-precision-constant.
# The flags below are for the compilers that take GCC's options (HASHNET_GCC_LIKE, in
# warnings.cmake). MSVC, which is not tested, gives both by default from Visual Studio 2022 17.0
# on: /fp:precise without /fp:contract (earlier versions contract under /fp:precise), and SSE2
# on x86 (/arch:SSE2). /fp:fast, /fp:contract or /arch:IA32 in a caller's flags would break them.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^([iI][3-6]86|x86|X86|x86_64|AMD64|amd64)$")
  set(hashnet_x86 TRUE)
else()
  set(hashnet_x86 FALSE)
endif()
if(hashnet_x86 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(HASHNET_X86_32 TRUE)
else()
  set(HASHNET_X86_32 FALSE)
endif()

function(hashnet_exact_arithmetic target)
  # One group, since CMake drops a repeated option: the order is the point.
  target_compile_options(${target} PRIVATE
                         "$<${HASHNET_GCC_LIKE}:SHELL:-ffp-contract=off -fno-fast-math -ffp-contract=off>"
                         "$<$<CXX_COMPILER_ID:Clang,AppleClang>:-fdenormal-fp-math=ieee>"
                         "$<$<CXX_COMPILER_ID:GNU>:-fno-single-precision-constant>")
  if(HASHNET_X86_32)
    target_compile_options(${target} PRIVATE "$<${HASHNET_GCC_LIKE}:-msse2;-mfpmath=sse>")
  elseif(hashnet_x86)
    target_compile_options(${target} PRIVATE "$<${HASHNET_GCC_LIKE}:-mfpmath=sse>")
  endif()
endfunction()
