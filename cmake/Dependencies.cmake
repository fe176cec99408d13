# Libraries the product calls besides JUCE. Each later subsystem adds its own here.

# Everything below reaches the shared code through this one target (Products.cmake links it to Vorn).
add_library(vorn_dependencies INTERFACE)

# Time-stretch and pitch-shift kit behind platform/TimeStretchKit.
pkg_check_modules(VORN_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_RUBBERBAND)

# Resampling of decoded samples to the device rate (processor/SampleResampler).
pkg_check_modules(VORN_SOXR REQUIRED IMPORTED_TARGET soxr)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_SOXR)

# Every HTTP transfer of the downloads (downloads/HttpGet), called directly rather than
# through JUCE's URL streams.
pkg_check_modules(VORN_CURL REQUIRED IMPORTED_TARGET libcurl>=7.68)
target_link_libraries(vorn_dependencies INTERFACE PkgConfig::VORN_CURL)
