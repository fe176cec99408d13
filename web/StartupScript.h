#pragma once

#include <string>

/** The script given to every document of the catalogue page: the page globals
    (VORNGLOBALPLUGIN with the zoom, vornUserAgent, vornAppType, setZoomFactor) and the
    page behaviour the product adds to the catalogue (the offline overlay, the
    corner resize zone, no text selection).

    Threading: plain functions; any thread.
*/
namespace StartupScript
{
/** The zoom in fixed-point form with six decimals, whatever the process's locale;
    a zoom that is not finite counts as 1. */
std::string formatZoom (double zoom);

/** The globals part for this zoom and program kind. */
std::string globals (double zoom, bool standalone);

/** The fixed page-behaviour part. */
const std::string& pageBehaviour();
} // namespace StartupScript
