find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE has its bundled codecs and compression libraries removed;
# every JUCE target links the system ones instead.
pkg_check_modules(VORN_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg flac vorbis vorbisenc vorbisfile ogg)

# The VST2 interface comes from Debian's free headers through our shim folder.
juce_set_vst2_sdk_path("${CMAKE_SOURCE_DIR}/platform/vst2sdk")

# Every target links this, so no target drifts in JUCE configuration or warnings.
add_library(vorn_juce_options INTERFACE)
target_compile_definitions(vorn_juce_options INTERFACE
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    # Every HTTP transfer goes through libcurl directly (downloads/HttpGet).
    JUCE_USE_CURL=0
    # MP3 and FLAC are read through the system's decoders (platform/SampleFormats):
    # the framework's own readers of both misbehave on some files.
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=1
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    DONT_SET_USING_JUCE_NAMESPACE=1)
target_link_libraries(vorn_juce_options INTERFACE
    PkgConfig::VORN_JUCE_SYSTEM_LIBS
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)
