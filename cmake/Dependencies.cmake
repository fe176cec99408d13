# Libraries the product calls besides JUCE. Each later subsystem adds its own here.

# Everything below reaches the shared code through this one target (Products.cmake links it to Vorn).
add_library(vorn_dependencies INTERFACE)

# Time-stretch and pitch-shift kit behind platform/TimeStretchKit.
pkg_check_modules(VORN_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_RUBBERBAND)

# Resampling of decoded samples to the device rate (platform/SampleResampler).
pkg_check_modules(VORN_SOXR REQUIRED IMPORTED_TARGET soxr)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_SOXR)

# MP3 decoding of catalogue samples (platform/Mpg123AudioFormat).
pkg_check_modules(VORN_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_MPG123)

# FLAC decoding of catalogue samples (platform/LibFlacAudioFormat); the framework's
# configuration links the same library for its own use.
pkg_check_modules(VORN_FLAC REQUIRED IMPORTED_TARGET flac)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_FLAC)

# Every HTTP transfer of the downloads (downloads/HttpGet), called directly rather than
# through JUCE's URL streams.
pkg_check_modules(VORN_CURL REQUIRED IMPORTED_TARGET libcurl>=7.68)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_CURL)
