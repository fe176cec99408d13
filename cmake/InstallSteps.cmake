# The install steps, run by `cmake --install` (included into its install script).
# Macros, not functions: file(INSTALL) records each file it writes in the install
# manifest of the scope it runs in, and scripts/install's uninstall reads that manifest.

if(DEFINED ENV{VORN_VST3_DIR} AND NOT "$ENV{VORN_VST3_DIR}" STREQUAL "")
    set(VORN_VST3_DIR "$ENV{VORN_VST3_DIR}")
else()
    set(VORN_VST3_DIR "${CMAKE_INSTALL_PREFIX}/lib/vst3")
endif()

if(DEFINED ENV{VORN_VST2_DIR} AND NOT "$ENV{VORN_VST2_DIR}" STREQUAL "")
    set(VORN_VST2_DIR "$ENV{VORN_VST2_DIR}")
else()
    set(VORN_VST2_DIR "${CMAKE_INSTALL_PREFIX}/lib/vst")
endif()

macro(vorn_require_built path)
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "Not built: ${path}\nBuild first: cmake --build build (or scripts/run).")
    endif()
endmacro()

# Strips installed binaries when the install was asked to (cmake --install --strip);
# the paths are as installed, before DESTDIR.
macro(vorn_strip)
    if(CMAKE_INSTALL_DO_STRIP AND VORN_STRIP)
        foreach(vorn_binary IN ITEMS ${ARGN})
            execute_process(COMMAND "${VORN_STRIP}" "$ENV{DESTDIR}${vorn_binary}" RESULT_VARIABLE vorn_stripped)
            if(NOT vorn_stripped EQUAL 0)
                message(FATAL_ERROR "Could not strip $ENV{DESTDIR}${vorn_binary}")
            endif()
        endforeach()
    endif()
endmacro()

# The program looks for its helper beside the real file behind the command's link.
macro(vorn_install_program program helper command)
    vorn_require_built("${program}")
    vorn_require_built("${helper}")
    file(INSTALL "${program}" "${helper}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/vorn"
         USE_SOURCE_PERMISSIONS)
    get_filename_component(vorn_name "${program}" NAME)
    vorn_strip("${CMAKE_INSTALL_PREFIX}/lib/vorn/${vorn_name}" "${CMAKE_INSTALL_PREFIX}/lib/vorn/vorn-webview")
    file(INSTALL "${command}" DESTINATION "${CMAKE_INSTALL_PREFIX}/bin")
endmacro()

# The bundle holds its module and, beside it, its helper (copied there by the build).
macro(vorn_install_vst3 bundle)
    vorn_require_built("${bundle}")
    file(INSTALL "${bundle}" DESTINATION "${VORN_VST3_DIR}" USE_SOURCE_PERMISSIONS)
    get_filename_component(vorn_name "${bundle}" NAME_WE)
    set(vorn_binaries "${VORN_VST3_DIR}/${vorn_name}.vst3/Contents/x86_64-linux")
    vorn_strip("${vorn_binaries}/${vorn_name}.so")
    if(EXISTS "$ENV{DESTDIR}${vorn_binaries}/vorn-webview")
        vorn_strip("${vorn_binaries}/vorn-webview")
    endif()
endmacro()

# A VST2 module finds its helper in its own folder.
macro(vorn_install_vst2 module helper)
    vorn_require_built("${module}")
    get_filename_component(vorn_name "${module}" NAME)
    if("${helper}" STREQUAL "")
        file(INSTALL "${module}" DESTINATION "${VORN_VST2_DIR}" USE_SOURCE_PERMISSIONS)
        vorn_strip("${VORN_VST2_DIR}/${vorn_name}")
    else()
        vorn_require_built("${helper}")
        file(INSTALL "${module}" "${helper}" DESTINATION "${VORN_VST2_DIR}" USE_SOURCE_PERMISSIONS)
        vorn_strip("${VORN_VST2_DIR}/${vorn_name}" "${VORN_VST2_DIR}/vorn-webview")
    endif()
endmacro()

# The menu entry names the installed command by its full path: a desktop session's
# PATH often lacks ~/.local/bin.
macro(vorn_install_desktop_entry icon staging)
    # A path with a space is quoted, as the entry's format wants.
    set(vorn_command "${CMAKE_INSTALL_PREFIX}/bin/vorn")
    if(vorn_command MATCHES " ")
        set(vorn_command "\"${vorn_command}\"")
    endif()
    file(WRITE "${staging}/vorn.desktop"
"[Desktop Entry]
Type=Application
Name=Vorn
GenericName=Sample player
Comment=Browse and preview catalogue samples
Exec=${vorn_command}
Icon=vorn
Terminal=false
Categories=AudioVideo;Audio;
")
    file(INSTALL "${staging}/vorn.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
    file(INSTALL "${icon}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/scalable/apps")
endmacro()
