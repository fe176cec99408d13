set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Plug-ins export only their entry points; everything else stays inside the module
# so that two plug-ins built on JUCE never share each other's classes in one host.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Hidden visibility still leaves the standard library's template instantiations and
# type information exported from the modules (they come with default visibility from
# its headers); a version script keeps the exports to the format's entry points.
# Call it with a juce_add_plugin target after its formats are defined.
function(vorn_export_only_entry_points plugin_target)
    foreach(format_and_map IN ITEMS "VST3=vst3-exports.map" "VST=vst2-exports.map")
        string(REPLACE "=" ";" format_and_map "${format_and_map}")
        list(GET format_and_map 0 format)
        list(GET format_and_map 1 map)
        set(format_target "${plugin_target}_${format}")
        set(map "${CMAKE_SOURCE_DIR}/cmake/${map}")

        if(TARGET ${format_target})
            target_link_options(${format_target} PRIVATE "LINKER:--version-script=${map}")
            set_property(TARGET ${format_target} APPEND PROPERTY LINK_DEPENDS "${map}")
        endif()
    endforeach()
endfunction()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()
