option(VORN_BUILD_TESTS "Build the tests" ON)
if(NOT VORN_BUILD_TESTS)
    return()
endif()

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# Each test process runs on a virtual display of its own (see the script for why).
# Without Xvfb the tests use whatever display there is, and skip what needs one.
find_program(VORN_XVFB Xvfb)

function(vorn_run_tests_on_own_displays target)
    if(VORN_XVFB)
        set_target_properties(${target} PROPERTIES
            CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/support/own_display.sh")
    endif()
endfunction()

# Unit tests link a product's shared code; JUCE is not compiled again for them. Each
# product has its own test executable (vorn_tests for Vorn, vorn_bridge_tests for the
# Bridge), since the two are the same sources built with different switches.
function(vorn_add_unit_tests target product)
    add_executable(${target} tests/support/TestMain.cpp)
    target_link_libraries(${target} PRIVATE ${product} vorn_juce_options GTest::gtest GTest::gmock)
    target_include_directories(${target} PRIVATE
        "${CMAKE_SOURCE_DIR}"
        $<TARGET_PROPERTY:${product},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:${product},COMPILE_DEFINITIONS>
        VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    vorn_run_tests_on_own_displays(${target})
    # Suites named *PointerTest drive the display's real pointer: they run alone, in case
    # the display is shared (without Xvfb).
    # Suites named *Peer are the other processes of two-process tests, started by them.
    # Suites named *RealPorts use the program's own Bridge-link ports (12000 and up); they
    # share one lock, and every other test listens on a port the system picks.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_FILTER "-*PointerTest.*:*Peer.*:*RealPorts.*"
        PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_FILTER "*RealPorts.*"
        PROPERTIES TIMEOUT 300 RESOURCE_LOCK vorn_bridge_ports)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_FILTER "*PointerTest.*"
        PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()

vorn_add_unit_tests(vorn_tests Vorn)
vorn_add_unit_tests(vorn_bridge_tests VornBridge)

# The test host: loads the built plug-ins by path, as a host would.
juce_add_console_app(vorn_host_tests PRODUCT_NAME "Vorn Test Host")
target_sources(vorn_host_tests PRIVATE tests/support/TestMain.cpp)
target_include_directories(vorn_host_tests PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/platform/vst2sdk")
target_compile_definitions(vorn_host_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=1
    VORN_VST3_PATH="$<GENEX_EVAL:$<TARGET_PROPERTY:Vorn_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    VORN_VST2_PATH="$<TARGET_FILE:Vorn_VST>"
    VORN_BRIDGE_VST3_PATH="$<GENEX_EVAL:$<TARGET_PROPERTY:VornBridge_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    VORN_BRIDGE_VST2_PATH="$<TARGET_FILE:VornBridge_VST>"
    VORN_STANDALONE_PATH="$<TARGET_FILE:Vorn_Standalone>")
target_link_libraries(vorn_host_tests PRIVATE
    juce::juce_audio_processors juce::juce_audio_utils
    vorn_juce_options GTest::gtest GTest::gmock)
add_dependencies(vorn_host_tests Vorn_Standalone Vorn_VST3 Vorn_VST VornBridge_VST3 VornBridge_VST)
vorn_run_tests_on_own_displays(vorn_host_tests)
# Suites named *Peer are run by other tests (the install test), not on their own. A
# Bridge module dials the desktop program's real port as soon as it is made: its
# validation and the suites that use the real ports (*RealPorts) share the link's lock
# on those ports.
gtest_discover_tests(vorn_host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "-*Peer.*:*PluginValidation.*/VornBridge*:*RealPorts.*"
    PROPERTIES TIMEOUT 300)
gtest_discover_tests(vorn_host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*PluginValidation.*/VornBridge*:*RealPorts.*"
    PROPERTIES TIMEOUT 300 RESOURCE_LOCK vorn_bridge_ports)

add_subdirectory(tests)

# Plug-in modules export nothing but their entry points.
foreach(product_and_name IN ITEMS "Vorn=Vorn" "VornBridge=Vorn Bridge")
    string(REPLACE "=" ";" product_and_name "${product_and_name}")
    list(GET product_and_name 0 product)
    list(GET product_and_name 1 name)
    add_test(NAME PluginExports.${product}.VST3
        COMMAND "${CMAKE_SOURCE_DIR}/tests/host/check-exports.sh"
            "$<GENEX_EVAL:$<TARGET_PROPERTY:${product}_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>/Contents/x86_64-linux/${name}.so"
            GetPluginFactory ModuleEntry ModuleExit)
    add_test(NAME PluginExports.${product}.VST2
        COMMAND "${CMAKE_SOURCE_DIR}/tests/host/check-exports.sh" "$<TARGET_FILE:${product}_VST>" VSTPluginMain main)
endforeach()

# The source folders are layers (the order is set in scripts/check-layers.py): an
# include against the order fails the tests, and so does a checker that misses one.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME LayerOrder.Sources
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/check-layers.py" "${CMAKE_SOURCE_DIR}")
add_test(NAME LayerOrder.CheckerFindsPlantedIncludes
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/check-layers.py" --self-test)

# scripts/install into a scratch home and a staged system prefix, and back out again;
# the installed program is started once, on a display of its own.
set(vorn_install_display)
if(VORN_XVFB)
    set(vorn_install_display "${CMAKE_SOURCE_DIR}/tests/support/own_display.sh")
endif()
add_test(NAME Install.UserAndSystemInstallsAndUninstalls
    COMMAND ${vorn_install_display} "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/install/check_install.py"
        "${CMAKE_BINARY_DIR}" "$<TARGET_FILE_DIR:Vorn_Standalone>/.."
        "$<TARGET_FILE_DIR:VornBridge_VST>/.." "$<TARGET_FILE:vorn_host_tests>")
# The installed program it starts listens on the Bridge link's real port.
set_tests_properties(Install.UserAndSystemInstallsAndUninstalls PROPERTIES RESOURCE_LOCK vorn_bridge_ports)
