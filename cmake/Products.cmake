# The product: one shared-code target "Vorn" holds every source of the native side;
# the format targets (Vorn_Standalone, Vorn_VST3, Vorn_VST) hold only JUCE's entry points.
juce_add_plugin(Vorn
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "VORN INC"
    PRODUCT_NAME "Vorn"
    BUNDLE_ID "com.vorninc.vorn"
    PLUGIN_MANUFACTURER_CODE Vorn
    PLUGIN_CODE Vrn1
    FORMATS Standalone VST3 VST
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

target_include_directories(Vorn PUBLIC "${CMAKE_SOURCE_DIR}")

# The version the product shows ("1.2"), from the project's one version number.
target_compile_definitions(Vorn PUBLIC VORN_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")

# The program brings its own application class (standalone/StandaloneApplication)
# instead of the framework's; only the Standalone target compiles the program's shell.
target_compile_definitions(Vorn_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

target_link_libraries(Vorn
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        vorn_juce_options
        vorn_dependencies)

vorn_export_only_entry_points(Vorn)
vorn_sanitize_plugin_modules(Vorn)

add_subdirectory(platform)
add_subdirectory(framework)
add_subdirectory(processor)
add_subdirectory(downloads)
add_subdirectory(web)
add_subdirectory(ipc)
add_subdirectory(standalone)
add_subdirectory(bridge)
