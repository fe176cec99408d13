# Fuzz targets (libFuzzer, with address and undefined-behaviour checks), built only in
# a clang build folder of their own with VORN_FUZZ=ON; scripts/fuzz configures,
# builds and runs them. Each target is one vorn_add_fuzzer line below: its name, then
# its sources (the harness first), then optionally LINKS and the targets it links in
# place of juce_core (Vorn for a harness that needs the product's shared code). Its
# seed corpus is tests/fuzz/<name>-corpus.
#
# Included before any target exists: in this build folder every target, the shared
# code with it, is compiled with the same checks and with coverage feedback, so the
# fuzzer sees the branches of the product code it drives, not only the harness's.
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

if(VORN_SANITIZE)
    message(FATAL_ERROR "VORN_FUZZ brings its own checks; configure it without VORN_SANITIZE")
endif()

# Undefined behaviour stays recoverable, as in the sanitizer builds, so that the
# suppressions of third-party code apply; scripts/fuzz makes every report end the run.
set(vorn_fuzz_checks -fsanitize=address,undefined)
add_compile_options(${vorn_fuzz_checks} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
add_link_options(${vorn_fuzz_checks} -fuse-ld=lld)

function(vorn_add_fuzzer name)
    cmake_parse_arguments(PARSE_ARGV 1 fuzzer "" "" "LINKS")
    set(sources ${fuzzer_UNPARSED_ARGUMENTS})
    set(links ${fuzzer_LINKS})
    if(NOT links)
        set(links juce::juce_core)
    endif()

    set(target vorn_fuzz_${name})
    list(TRANSFORM sources PREPEND "${CMAKE_SOURCE_DIR}/")
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${links} vorn_juce_options)

    # A harness on the shared code is built like the unit tests, with its settings.
    if("Vorn" IN_LIST links)
        target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Vorn,INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Vorn,COMPILE_DEFINITIONS>)
    else()
        target_compile_definitions(${target} PRIVATE JUCE_STANDALONE_APPLICATION=1)
    endif()

    target_compile_definitions(${target} PRIVATE VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VORN_FUZZERS ${name})
endfunction()

# The page's JSON values and their typed reads, and the text-to-number conversions.
vorn_add_fuzzer(pagevalue tests/fuzz/PageValueFuzzer.cpp framework/PageValue.cpp framework/TextToNumber.cpp)

# The Bridge link's frame reader and message decoder.
vorn_add_fuzzer(ipc tests/fuzz/IpcFuzzer.cpp LINKS Vorn)

# A host's state blob: the blob reader, then a whole processor's restore.
vorn_add_fuzzer(state tests/fuzz/StateFuzzer.cpp LINKS Vorn)
# Page calls through the request dispatcher's page entry, into a whole processor.
vorn_add_fuzzer(dispatcher tests/fuzz/DispatcherFuzzer.cpp LINKS Vorn)
# A preset file, loaded through the preset manager.
vorn_add_fuzzer(preset tests/fuzz/PresetFuzzer.cpp LINKS Vorn)
# A pack list, served locally, through the pack-sync downloader.
vorn_add_fuzzer(packlist tests/fuzz/PackListFuzzer.cpp tests/support/LocalHttpServer.cpp LINKS Vorn)
# Zip archives, raw or built from entries, through the extractor.
vorn_add_fuzzer(zip tests/fuzz/ZipFuzzer.cpp tests/support/ZipFixture.cpp LINKS Vorn)


# The list scripts/fuzz runs, one name a line.
get_property(vorn_fuzzers GLOBAL PROPERTY VORN_FUZZERS)
list(JOIN vorn_fuzzers "\n" vorn_fuzzer_lines)
file(WRITE "${CMAKE_BINARY_DIR}/fuzzers.txt" "${vorn_fuzzer_lines}\n")
