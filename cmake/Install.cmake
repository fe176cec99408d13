# Install rules: `cmake --install build` puts every built product where hosts and the
# desktop find it. The layout, under the install prefix (/usr/local unless --prefix):
#   lib/vorn/Vorn            the program, its web-view helper beside it
#   bin/vorn                 a link to it, the command that starts it
#   lib/vst3/<Name>.vst3     each VST3 bundle, its helper inside the bundle
#   lib/vst/lib<Name>.so     each VST2 module, the helper beside it
#   share/applications, share/icons   the desktop entry and the icon
# The plug-in folders are read when the install runs: the environment variables
# VORN_VST3_DIR and VORN_VST2_DIR replace <prefix>/lib/vst3 and <prefix>/lib/vst, which
# is how scripts/install puts a user's plug-ins into ~/.vst3 and ~/.vst.

# `cmake --install --strip` strips the installed binaries, as it does for targets; an
# instrumented build keeps its symbols, which the sanitizers' reports and suppressions name.
if(VORN_SANITIZE)
    install(CODE "set(VORN_STRIP \"\")")
else()
    install(CODE "set(VORN_STRIP \"${CMAKE_STRIP}\")")
endif()
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/InstallSteps.cmake")

# The program's command is a relative link, so the installed tree can move as a whole.
set(VORN_INSTALL_STAGING "${CMAKE_BINARY_DIR}/install-staging")
file(MAKE_DIRECTORY "${VORN_INSTALL_STAGING}")
file(CREATE_LINK "../lib/vorn/Vorn" "${VORN_INSTALL_STAGING}/vorn" SYMBOLIC)

# Every product the install takes; scripts/run builds this target.
add_custom_target(vorn_products)

# One line per built artefact: kind (PROGRAM, VST3, VST2) and target; a product without
# a web view (the Bridge) adds WITHOUT_HELPER, and its modules go without the helper.
function(vorn_install_artefact kind target)
    if(NOT TARGET ${target})
        return()
    endif()

    add_dependencies(vorn_products ${target})

    if("${ARGV2}" STREQUAL "WITHOUT_HELPER")
        set(helper "")
    else()
        set(helper "$<TARGET_FILE:vorn_webview_helper>")
    endif()

    if(kind STREQUAL "PROGRAM")
        install(CODE "vorn_install_program(\"$<TARGET_FILE:${target}>\" \"${helper}\" \"${VORN_INSTALL_STAGING}/vorn\")")
    elseif(kind STREQUAL "VST3")
        install(CODE "vorn_install_vst3(\"$<GENEX_EVAL:$<TARGET_PROPERTY:${target},JUCE_PLUGIN_ARTEFACT_FILE>>\")")
    elseif(kind STREQUAL "VST2")
        install(CODE "vorn_install_vst2(\"$<TARGET_FILE:${target}>\" \"${helper}\")")
    else()
        message(FATAL_ERROR "vorn_install_artefact: unknown kind ${kind}")
    endif()
endfunction()

vorn_install_artefact(PROGRAM Vorn_Standalone)
vorn_install_artefact(VST3 Vorn_VST3)
vorn_install_artefact(VST2 Vorn_VST)
vorn_install_artefact(VST3 VornBridge_VST3 WITHOUT_HELPER)
vorn_install_artefact(VST2 VornBridge_VST WITHOUT_HELPER)

install(CODE "vorn_install_desktop_entry(\"${CMAKE_SOURCE_DIR}/assets/vorn.svg\" \"${VORN_INSTALL_STAGING}\")")
