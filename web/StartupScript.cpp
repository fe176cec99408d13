/*
 * Builds the JavaScript text that a page runs at its start, in two independent parts. globals() is
 * put together anew for each zoom and program kind, with formatZoom() supplying the number, while
 * pageBehaviour() returns one constant text. The globals end with a line break, so the behaviour
 * part can be appended directly.
 */
#include "web/StartupScript.h"

#include <array>
#include <charconv>
#include <cmath>

std::string StartupScript::formatZoom (double zoom)
{
    // Infinity or NaN would be written as "inf" or "nan", which JavaScript does not know as
    // numbers, and the error would stop the rest of the script.
    if (! std::isfinite (zoom))
        zoom = 1.0;

    // Large enough for any double: the largest has 309 digits before the point, and a sign, the
    // point and six decimals make 317 characters. The conversion therefore cannot run out of room.
    std::array<char, 400> buffer {};
    // 1.25 becomes "1.250000". A decimal comma would break the object literal that globals() puts
    // the number in.
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), zoom,
                                       std::chars_format::fixed, 6);
    // to_chars writes no terminating null, so the end comes from the returned pointer.
    return std::string (buffer.data(), result.ptr);
}

std::string StartupScript::globals (double zoom, bool standalone)
{
    // Both texts go between single quotes without escaping, so they must hold no quote, backslash
    // or line break.
    const std::string agent = standalone ? "Vorn/Standalone" : "Vorn/Plugin";
    const std::string kind = standalone ? "standalone" : "plugin";

    return "window.VORNGLOBALPLUGIN = { zoomFactor: " + formatZoom (zoom) + " };\n"
           "window.vornUserAgent = '" + agent + "';\n"
           "window.vornAppType = '" + kind + "';\n"
           "window.setZoomFactor = function (zoom) { window.VORNGLOBALPLUGIN.zoomFactor = zoom; };\n";
}

// The script may run before the document has a body, so its set-up waits for DOMContentLoaded
// while the page is loading. send() looks up the plug-in function at each call and does nothing
// when it is absent. The offline overlay stays up when the connection returns, now with its reload
// button.
const std::string& StartupScript::pageBehaviour()
{
    static const std::string script = R"js(
(function () {
  function send (eventType, data) {
    if (typeof window.sendMessageToPlugin === 'function')
      window.sendMessageToPlugin ({ eventType: eventType, data: data });
  }

  function setUpOfflineOverlay () {
    var overlay = document.createElement ('div');
    overlay.id = 'offlineOverlay';
    overlay.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;background:rgba(0,0,0,0.9);'
      + 'z-index:10000000;display:flex;flex-direction:column;align-items:center;justify-content:center;'
      + 'color:#ffffff;font-family:sans-serif;text-align:center;';

    var title = document.createElement ('h2');
    title.id = 'offlineTitle';
    var message = document.createElement ('p');
    message.id = 'offlineMessage';
    var button = document.createElement ('button');
    button.id = 'retryButton';
    button.textContent = 'Retry Connection';
    button.style.cssText = 'display:none;background:#8465FF;color:#ffffff;border:none;border-radius:6px;'
      + 'padding:10px 24px;font-size:14px;cursor:pointer;';
    button.addEventListener ('mouseenter', function () { button.style.background = 'rgb(116, 81, 255)'; });
    button.addEventListener ('mouseleave', function () { button.style.background = '#8465FF'; });
    button.addEventListener ('click', function () { send ('Plugin::reloadWebView', {}); });

    overlay.appendChild (title);
    overlay.appendChild (message);
    overlay.appendChild (button);

    function update () {
      if (! navigator.onLine) {
        if (! overlay.parentNode)
          document.body.appendChild (overlay);
        title.textContent = '\u26A0\uFE0F You\'re Offline';
        message.textContent = 'Please check your internet connection';
        button.style.display = 'none';
      } else if (overlay.parentNode) {
        title.textContent = '\u2713 You\'re Back Online!';
        message.textContent = 'Click the button below to reload';
        button.style.display = 'inline-block';
      }
    }

    update ();
    window.addEventListener ('online', update);
    window.addEventListener ('offline', update);
  }

  function setUpCornerResize () {
    var zone = 25;
    var triangle = document.createElement ('div');
    triangle.id = 'resizeTriangle';
    triangle.style.cssText = 'position:fixed;right:5px;bottom:5px;z-index:1000000;pointer-events:none;';
    var grip = document.createElement ('div');
    grip.id = 'resizeHandle';
    grip.style.cssText = 'position:fixed;right:4px;bottom:4px;width:13px;height:13px;opacity:0;';
    triangle.appendChild (grip);
    document.body.appendChild (triangle);

    var resizing = false, startX = 0, startY = 0;

    function inZone (e) {
      return e.clientX >= window.innerWidth - zone && e.clientY >= window.innerHeight - zone;
    }

    function cancel (e) { e.preventDefault (); }

    function onMove (e) {
      if (resizing) {
        document.body.style.cursor = 'nwse-resize';
        send ('Plugin::resizeDelta', { dx: String (e.screenX - startX), dy: String (e.screenY - startY) });
      } else {
        document.body.style.cursor = inZone (e) ? 'nwse-resize' : 'default';
      }
      document.addEventListener ('dragover', cancel);
      document.addEventListener ('drop', cancel);
    }

    function onUp () {
      if (resizing)
        send ('Plugin::resizeEnd', {});
      resizing = false;
      document.removeEventListener ('mousemove', onMove);
      document.removeEventListener ('mouseup', onUp);
      document.body.style.cursor = 'default';
    }

    document.addEventListener ('mousedown', function (e) {
      if (! inZone (e))
        return;
      resizing = true;
      startX = e.screenX;
      startY = e.screenY;
      document.body.style.cursor = 'nwse-resize';
      send ('Plugin::resizeStart', {});
      document.addEventListener ('mousemove', onMove);
      document.addEventListener ('mouseup', onUp);
      e.preventDefault ();
    });
  }

  function setUp () {
    document.body.style.userSelect = 'none';
    document.body.style.webkitUserSelect = 'none';
    setUpOfflineOverlay ();
    setUpCornerResize ();
  }

  if (document.readyState === 'loading')
    document.addEventListener ('DOMContentLoaded', setUp);
  else
    setUp ();
})();
)js";
    return script;
}
