option(VORN_BUILD_BENCHMARKS "Build the benchmarks in bench/" OFF)
if(VORN_BUILD_BENCHMARKS)
    add_subdirectory(bench)
endif()
