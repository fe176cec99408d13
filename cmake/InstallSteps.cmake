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

# The program looks for its helper beside the real file behind the command's link.
macro(vorn_install_program program helper command)
    vorn_require_built("${program}")
    vorn_require_built("${helper}")
    file(INSTALL "${program}" "${helper}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/vorn"
         USE_SOURCE_PERMISSIONS)
    file(INSTALL "${command}" DESTINATION "${CMAKE_INSTALL_PREFIX}/bin")
endmacro()

# The bundle holds its module and, beside it, its helper (copied there by the build).
macro(vorn_install_vst3 bundle)
    vorn_require_built("${bundle}")
    file(INSTALL "${bundle}" DESTINATION "${VORN_VST3_DIR}" USE_SOURCE_PERMISSIONS)
endmacro()

# A VST2 module finds its helper in its own folder.
macro(vorn_install_vst2 module helper)
    vorn_require_built("${module}")
    vorn_require_built("${helper}")
    file(INSTALL "${module}" "${helper}" DESTINATION "${VORN_VST2_DIR}" USE_SOURCE_PERMISSIONS)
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
