# The hardening Debian builds its packages with, in the Release build the package is made from:
# checked string and memory functions (they need optimization), a stack protector, and every
# relocation resolved and made read-only at start.
add_compile_options("$<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
add_link_options("$<$<CONFIG:Release>:LINKER:-z,relro,-z,now>")
