# The compilers that take GCC's options: the project's warning, exactness and sanitizer flags go
# to them only, so that another compiler (MSVC) is not handed options it rejects. AppleClang is
# Clang under another name.
set(HASHNET_GCC_LIKE "$<CXX_COMPILER_ID:GNU,Clang,AppleClang>")

# Warning flags shared by every target of the project.
function(hashnet_warnings target)
  target_compile_options(${target} PRIVATE
                         "$<${HASHNET_GCC_LIKE}:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wconversion;-Wsign-conversion;-Wold-style-cast>")
endfunction()
