#pragma once

/** Names shared by every translation unit of the product. */
namespace vorn
{
inline constexpr const char* productName = "Vorn";
inline constexpr const char* presetFileExtension = ".plv";

// Preference keys
inline constexpr const char* downloadLocationKey = "download_location";
inline constexpr const char* autoSyncKey = "auto_sync";
inline constexpr const char* resolutionKey = "resolution";

// Type of the processor's state tree, the plug-in state blob and preset files.
inline constexpr const char* stateTreeType = "PARAMETERS";
} // namespace vorn
