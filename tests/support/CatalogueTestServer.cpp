#include "tests/support/CatalogueTestServer.h"

#include <cstdlib>

namespace
{
LocalPageServer& startCatalogue()
{
    static LocalPageServer server;
    setenv ("VORN_CATALOGUE_URL", server.url ("/catalogue").toRawUTF8(), 1);
    server.setPage ("/catalogue", "<!doctype html><html><body>catalogue</body></html>");
    return server;
}

// Before main, so before anything in the product can read the address.
[[maybe_unused]] LocalPageServer& startedEarly = startCatalogue();
} // namespace

LocalPageServer& catalogueServer()
{
    return startCatalogue();
}
