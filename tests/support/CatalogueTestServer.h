#pragma once

#include "tests/support/LocalPageServer.h"

/** The test process's own catalogue: one local page server, started before main, with
    VORN_CATALOGUE_URL pointing at its "/catalogue" page so that the product takes it as
    the catalogue (and trusts its origin) however early the address is first read.
    Tests put the pages they need on it. */
LocalPageServer& catalogueServer();
