# The products: the Vorn plug-in and program, and the Vorn Bridge plug-in, built from
# the same sources. Each product is one shared-code target that holds every source of
# its native side; its format targets (<target>_Standalone, _VST3, _VST) hold only
# JUCE's entry points. The folders add their sources to every product through
# vorn_product_sources, so no source is listed twice; VORN_BRIDGE (1 in the Bridge,
# 0 in the product) picks what differs inside a source.

# Adds sources to every product. Sources after PROGRAM_ONLY go only into products
# that are not the Bridge (the web view and the program's side of the Bridge link);
# sources after BRIDGE_ONLY only into the Bridge.
function(vorn_product_sources)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "PROGRAM_ONLY;BRIDGE_ONLY")
    get_property(products GLOBAL PROPERTY VORN_PRODUCTS)

    foreach(product IN LISTS products)
        get_target_property(is_bridge ${product} VORN_IS_BRIDGE)

        if(is_bridge)
            target_sources(${product} PRIVATE ${arg_UNPARSED_ARGUMENTS} ${arg_BRIDGE_ONLY})
        else()
            target_sources(${product} PRIVATE ${arg_UNPARSED_ARGUMENTS} ${arg_PROGRAM_ONLY})
        endif()
    endforeach()
endfunction()

# Gives every product the same libraries, definitions or options:
# vorn_for_each_product(target_link_libraries PRIVATE lib) calls the command once per
# product with the product's target first.
function(vorn_for_each_product command)
    get_property(products GLOBAL PROPERTY VORN_PRODUCTS)

    foreach(product IN LISTS products)
        cmake_language(CALL ${command} ${product} ${ARGN})
    endforeach()
endfunction()

# One product. BRIDGE 1 builds the Bridge plug-in.
function(vorn_add_product target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PRODUCT_NAME;BUNDLE_ID;PLUGIN_CODE;BRIDGE" "FORMATS")

    juce_add_plugin(${target}
        VERSION ${PROJECT_VERSION}
        COMPANY_NAME "VORN INC"
        PRODUCT_NAME "${arg_PRODUCT_NAME}"
        BUNDLE_ID "${arg_BUNDLE_ID}"
        PLUGIN_MANUFACTURER_CODE Vorn
        PLUGIN_CODE ${arg_PLUGIN_CODE}
        FORMATS ${arg_FORMATS}
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT TRUE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        VST3_CATEGORIES Instrument Sampler
        VST2_CATEGORY kPlugCategSynth
        NEEDS_CURL FALSE
        NEEDS_WEB_BROWSER FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    set_target_properties(${target} PROPERTIES VORN_IS_BRIDGE ${arg_BRIDGE})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")

    # The version the product shows ("1.2"), from the project's one version number.
    target_compile_definitions(${target}
        PUBLIC
            VORN_BRIDGE=${arg_BRIDGE}
            VORN_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")

    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_dsp
            vorn_juce_options
            vorn_dependencies)

    vorn_export_only_entry_points(${target})
    vorn_sanitize_plugin_modules(${target})
    set_property(GLOBAL APPEND PROPERTY VORN_PRODUCTS ${target})
endfunction()

vorn_add_product(Vorn
    PRODUCT_NAME "Vorn"
    BUNDLE_ID "com.vorninc.vorn"
    PLUGIN_CODE Vrn1
    FORMATS Standalone VST3 VST
    BRIDGE 0)

# The program brings its own application class (standalone/StandaloneApplication)
# instead of the framework's; only the Standalone target compiles the program's shell.
target_compile_definitions(Vorn_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

vorn_add_product(VornBridge
    PRODUCT_NAME "Vorn Bridge"
    BUNDLE_ID "com.vorninc.vornbridge"
    PLUGIN_CODE Vrb1
    FORMATS VST3 VST
    BRIDGE 1)

add_subdirectory(platform)
add_subdirectory(framework)
add_subdirectory(processor)
add_subdirectory(downloads)
add_subdirectory(web)
add_subdirectory(ipc)
add_subdirectory(standalone)
add_subdirectory(bridge)
