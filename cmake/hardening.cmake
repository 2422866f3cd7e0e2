# Hardened the way Debian builds its packages (dpkg-buildflags with hardening=+all): code that
# runs at any address (the programs as static PIE), the stack protector, the fortified string
# and memory functions, stack-clash protection, control-flow protection on x86-64, and
# relocations made read-only before main. Included for every build but the sanitizers' (whose
# own instrumentation stands in for these checks).
include(CheckCXXSourceCompiles)

add_compile_options(-fPIE -fstack-protector-strong -fstack-clash-protection)
if(TARGET_X86_64)
  add_compile_options(-fcf-protection)
endif()
# The fortified functions need the optimizer (glibc warns without it).
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Loops aligned to 32 bytes on x86-64: no flag above costs time by itself, but together the
# stack protector's and control-flow protection's instructions moved nestprod's inner loop to
# where it ran 5% slower (depth 10^7, one CPU of an AMD EPYC 7003, 15 pairs against the same
# program built without these flags; dropping either flag alone, or aligning, recovers it).
# Aligned, every bench row of the hardened programs ran within 1.6% of the unhardened ones
# (9 pairs a row), ballsum's within the noise.
if(TARGET_X86_64)
  add_compile_options(-falign-loops=32)
endif()

# A static PIE needs the C library's self-relocating start files (glibc 2.27 on); a toolchain
# without them links the programs as plain static executables.
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
set(CMAKE_REQUIRED_FLAGS -fPIE)
check_cxx_source_compiles("int main() { return 0; }" HAVE_STATIC_PIE)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT HAVE_STATIC_PIE)
  message(STATUS "The toolchain cannot link a static PIE: the programs are static at a fixed address")
endif()
