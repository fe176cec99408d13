# The web-view helper: a separate program that runs WebKitGTK for each web view, so
# the plug-in's own process never loads GTK or WebKit (a host may bring its own GTK).
# Each built binary finds it in its own folder, so a copy goes next to each of them.
pkg_check_modules(VORN_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0 gtk+-3.0)

set(VORN_WEBVIEW_HELPER_NAME "vorn-webview")

add_executable(vorn_webview_helper platform/webview-helper/WebViewHelperMain.cpp)
set_target_properties(vorn_webview_helper PROPERTIES
    OUTPUT_NAME "${VORN_WEBVIEW_HELPER_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
target_include_directories(vorn_webview_helper PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(vorn_webview_helper PRIVATE PkgConfig::VORN_WEBKIT)

# Under the thread sanitizer the helper stays uninstrumented. Its own code runs on one
# GTK main loop; every other thread in it is WebKit's or GLib's, which synchronise in
# ways the sanitizer does not see (WebKit's parking lot, GLib's futexes): instrumented,
# it reports a race inside WebKit in every web-view test and no thread of ours.
if(VORN_SANITIZE STREQUAL "thread")
    set_target_properties(vorn_webview_helper PROPERTIES VORN_UNINSTRUMENTED ON)
endif()

# Every product with a web view (all but the Bridge) starts the helper and gets a copy.
get_property(vorn_products GLOBAL PROPERTY VORN_PRODUCTS)
foreach(product IN LISTS vorn_products)
    get_target_property(is_bridge ${product} VORN_IS_BRIDGE)
    if(is_bridge)
        continue()
    endif()

    target_compile_definitions(${product} PUBLIC VORN_WEBVIEW_HELPER_NAME="${VORN_WEBVIEW_HELPER_NAME}")
    add_dependencies(${product} vorn_webview_helper)

    foreach(format IN ITEMS Standalone VST3 VST)
        set(format_target ${product}_${format})
        if(TARGET ${format_target})
            add_dependencies(${format_target} vorn_webview_helper)
            add_custom_command(TARGET ${format_target} POST_BUILD
                COMMAND "${CMAKE_COMMAND}" -E copy_if_different
                    "$<TARGET_FILE:vorn_webview_helper>" "$<TARGET_FILE_DIR:${format_target}>/"
                VERBATIM)
        endif()
    endforeach()
endforeach()
