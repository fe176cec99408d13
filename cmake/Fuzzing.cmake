# Fuzz targets (libFuzzer, with address and undefined-behaviour checks), built only in
# a clang build folder of their own with VORN_FUZZ=ON; scripts/fuzz configures,
# builds and runs them. Each target is one vorn_add_fuzzer line below: its name, then
# its sources (the harness first). Its seed corpus is tests/fuzz/<name>-corpus.
option(VORN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(NOT VORN_FUZZ)
    return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VORN_FUZZ needs clang (scripts/fuzz configures a clang build folder)")
endif()

find_program(VORN_FUZZ_LLD ld.lld)
if(NOT VORN_FUZZ_LLD)
    message(FATAL_ERROR "The fuzz targets link with lld; scripts/setup installs it")
endif()

set(vorn_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(vorn_add_fuzzer name)
    set(target vorn_fuzz_${name})
    list(TRANSFORM ARGN PREPEND "${CMAKE_SOURCE_DIR}/")
    add_executable(${target} ${ARGN})
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE juce::juce_core vorn_juce_options)
    target_compile_definitions(${target} PRIVATE JUCE_STANDALONE_APPLICATION=1)
    target_compile_options(${target} PRIVATE ${vorn_fuzz_flags})
    target_link_options(${target} PRIVATE ${vorn_fuzz_flags} -fuse-ld=lld)
    set_property(GLOBAL APPEND PROPERTY VORN_FUZZERS ${name})
endfunction()

vorn_add_fuzzer(ipc tests/fuzz/IpcFuzzer.cpp
    ipc/FrameReader.cpp ipc/IPCMessage.cpp ipc/MessagePayloads.cpp ipc/MessageTypes.cpp
    framework/PageValue.cpp framework/TextToNumber.cpp)

# The list scripts/fuzz runs, one name a line.
get_property(vorn_fuzzers GLOBAL PROPERTY VORN_FUZZERS)
list(JOIN vorn_fuzzers "\n" vorn_fuzzer_lines)
file(WRITE "${CMAKE_BINARY_DIR}/fuzzers.txt" "${vorn_fuzzer_lines}\n")
