# VORN_SANITIZE instruments every target of the build alike: the shared code, the
# plug-in modules, the programs, the tests and the benchmarks. A module built without
# the runtime's flags cannot be loaded by a sanitized host, and a target left out is
# code left unchecked, so the options are set for the whole directory tree here,
# before any target exists, and not on a target that others link.
#   address: AddressSanitizer (with leak checking) and UndefinedBehaviorSanitizer
#   thread:  ThreadSanitizer
# Each wants its own build folder; scripts/sanitize configures, builds and runs them.
set(vorn_sanitize_help "Instrument every target: OFF, address (address, leaks and undefined behaviour) or thread")
set(VORN_SANITIZE OFF CACHE STRING "${vorn_sanitize_help}")
set_property(CACHE VORN_SANITIZE PROPERTY STRINGS OFF address thread)

# The switch was once a plain ON/OFF for address and undefined behaviour.
if(VORN_SANITIZE STREQUAL "ON")
    set(VORN_SANITIZE address CACHE STRING "${vorn_sanitize_help}" FORCE)
endif()

if(NOT VORN_SANITIZE)
    # Nothing to instrument.
elseif(VORN_SANITIZE STREQUAL "address")
    set(vorn_sanitizer_flags -fsanitize=address,undefined)
elseif(VORN_SANITIZE STREQUAL "thread")
    set(vorn_sanitizer_flags -fsanitize=thread)
else()
    message(FATAL_ERROR "VORN_SANITIZE is \"${VORN_SANITIZE}\"; use OFF, address or thread")
endif()

if(vorn_sanitizer_flags)
    set(vorn_sanitizer_link_flags ${vorn_sanitizer_flags})

    # GNU ld spends many CPU-minutes on one plug-in link under clang's instrumentation;
    # lld links it in seconds.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        find_program(VORN_LLD ld.lld)
        if(NOT VORN_LLD)
            message(FATAL_ERROR "A clang sanitizer build links with lld; scripts/setup installs it")
        endif()
        list(APPEND vorn_sanitizer_link_flags -fuse-ld=lld)
    endif()

    # A target may opt out with the property VORN_UNINSTRUMENTED (it says why where it does).
    set(vorn_instrumented "$<NOT:$<BOOL:$<TARGET_PROPERTY:VORN_UNINSTRUMENTED>>>")
    add_compile_options("$<${vorn_instrumented}:${vorn_sanitizer_flags};-fno-omit-frame-pointer>")
    add_link_options("$<${vorn_instrumented}:${vorn_sanitizer_link_flags}>")
endif()

# Clang links the sanitizer runtime into executables only: a plug-in module takes it from
# the sanitized host that loads it (and loads into no other), so the module's references
# to the runtime stay open at link time. JUCE links modules with --no-undefined; this lifts that, after it.
# Call it with a juce_add_plugin target after its formats are defined.
function(vorn_sanitize_plugin_modules plugin_target)
    if(NOT VORN_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        return()
    endif()

    foreach(format IN ITEMS VST3 VST)
        if(TARGET ${plugin_target}_${format})
            target_link_options(${plugin_target}_${format} PRIVATE "LINKER:-z,undefs")
        endif()
    endforeach()
endfunction()
