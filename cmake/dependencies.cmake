# hashnet_missing(WHAT PACKAGES [OPTION]): stops the configuration, saying what is missing, which
# of Debian's packages bring it, and, where OPTION is given, how to build without it.
function(hashnet_missing what packages)
  set(message "${what} is missing. Install Debian's ${packages}, or run scripts/install-deps.sh, "
              "which installs everything the builds and tests need.")
  if(ARGC GREATER 2)
    list(APPEND message " To build without it, configure with -D${ARGV2}=OFF.")
  endif()
  string(CONCAT message ${message})
  message(FATAL_ERROR "${message}")
endfunction()
